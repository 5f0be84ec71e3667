/*
 * Connects texture sources held by C++ callers to the engine's C interface, which knows only
 * function pointers and a user_data pointer. Registration describes the source in a zeroed record
 * whose user_data points into the caller's variant; when the engine wants a frame, a trampoline
 * casts that pointer back and calls the source's callable. The variant must therefore stay alive
 * and keep its kind while registered. Unregistration can carry a callable, which moves to the heap
 * and is freed by its own trampoline.
 */
#include "embedding/texture_registrar_impl.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <utility>

#include "embedding/internal/callback_guard.h"

namespace flutter {
namespace {

// The engine's texture callbacks; |user_data| is the registered source.
const FlutterDesktopPixelBuffer* ProducePixelBuffer(size_t width, size_t height,
                                                    void* user_data) {
  // Stays null, and is returned so, if the guarded call ends before the assignment.
  const FlutterDesktopPixelBuffer* buffer = nullptr;
  internal::RunCallback("a pixel buffer texture", [&] {
    buffer =
        static_cast<PixelBufferSource*>(user_data)->callback(width, height);
  });
  return buffer;
}

const FlutterDesktopGpuSurfaceDescriptor* ProduceGpuSurface(size_t width,
                                                            size_t height,
                                                            void* user_data) {
  const FlutterDesktopGpuSurfaceDescriptor* surface = nullptr;
  internal::RunCallback("a GPU surface texture", [&] {
    surface =
        static_cast<GpuSurfaceSource*>(user_data)->callback(width, height);
  });
  return surface;
}

// The engine's unregistration callback; frees the callable after its call.
void OnTextureUnregistered(void* user_data) {
  // Takes back the ownership released in UnregisterExternalTexture, so this may run only once for
  // each pointer.
  std::unique_ptr<std::function<void()>> callback(
      static_cast<std::function<void()>*>(user_data));
  internal::RunCallback("a texture unregistration callback",
                        [&] { (*callback)(); });
}

// Fills the fields of |info| for |source|'s kind; false for neither kind.
bool DescribeSource(TextureSource& source, FlutterDesktopTextureInfo& info) {
  // user_data is the address of the alternative inside the variant, not of the variant, because
  // the trampoline casts it straight to that type.
  if (auto* pixels = std::get_if<PixelBufferSource>(&source)) {
    info.type = kFlutterDesktopPixelBufferTexture;
    info.pixel_buffer_config.callback = &ProducePixelBuffer;
    info.pixel_buffer_config.user_data = pixels;
    return true;
  }
  if (auto* surface = std::get_if<GpuSurfaceSource>(&source)) {
    info.type = kFlutterDesktopGpuSurfaceTexture;
    info.gpu_surface_config.record_size =
        sizeof(FlutterDesktopGpuSurfaceTextureConfig);
    // Copied now, so later changes to the source's surface_type do not reach the engine. The
    // callable, in contrast, is looked up at each call.
    info.gpu_surface_config.surface_type = surface->surface_type;
    info.gpu_surface_config.callback = &ProduceGpuSurface;
    info.gpu_surface_config.user_data = surface;
    return true;
  }
  return false;  // valueless after a failed assignment
}

}  // namespace

TextureRegistrarImpl::TextureRegistrarImpl(
    FlutterDesktopTextureRegistrarRef textures)
    : textures_(textures) {}

// Unregisters nothing; textures still registered are left to the caller.
TextureRegistrarImpl::~TextureRegistrarImpl() = default;

int64_t TextureRegistrarImpl::RegisterExternalTexture(TextureSource* source) {
  FlutterDesktopTextureInfo info;
  std::memset(&info, 0, sizeof(info));  // unused bytes must be zero
  // The null test must come first, since DescribeSource receives a dereferenced pointer. A refused
  // source never reaches the engine.
  if (source == nullptr || !DescribeSource(*source, info)) {
    std::cerr << "Attempting to register unknown texture variant." << std::endl;
    return -1;
  }
  return FlutterDesktopTextureRegistrarRegisterExternalTexture(textures_,
                                                               &info);
}

bool TextureRegistrarImpl::MarkExternalTextureFrameAvailable(
    int64_t texture_id) {
  return FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
      textures_, texture_id);
}

bool TextureRegistrarImpl::UnregisterExternalTexture(int64_t texture_id) {
  // The nullptr becomes an empty std::function, which selects the other overload.
  UnregisterExternalTexture(texture_id, nullptr);
  return true;
}

void TextureRegistrarImpl::UnregisterExternalTexture(
    int64_t texture_id, std::function<void()> callback) {
  // An empty callable must not reach the trampoline, where calling it would throw.
  if (!callback) {
    FlutterDesktopTextureRegistrarUnregisterExternalTexture(
        textures_, texture_id, nullptr, nullptr);
    return;
  }
  // Lives on the heap because the engine may call it after this function has returned.
  auto held = std::make_unique<std::function<void()>>(std::move(callback));
  FlutterDesktopTextureRegistrarUnregisterExternalTexture(
      textures_, texture_id, &OnTextureUnregistered, held.release());
}

}  // namespace flutter
