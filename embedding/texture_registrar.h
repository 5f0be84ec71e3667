// TextureRegistrar: external textures that native code hands to the engine,
// as pixel buffers or GPU surfaces produced on demand by a callable.
#ifndef ORVELLA_EMBEDDING_TEXTURE_REGISTRAR_H_
#define ORVELLA_EMBEDDING_TEXTURE_REGISTRAR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>

#include "engine_api/flutter_windows_api.h"

namespace flutter {

// Produces the pixels of a texture for the requested size.
struct PixelBufferSource {
  std::function<const FlutterDesktopPixelBuffer*(size_t width, size_t height)>
      callback;
};

// Produces a GPU surface of |surface_type| for the requested size.
struct GpuSurfaceSource {
  int32_t surface_type = 0;
  std::function<const FlutterDesktopGpuSurfaceDescriptor*(size_t width,
                                                          size_t height)>
      callback;
};

using TextureSource = std::variant<PixelBufferSource, GpuSurfaceSource>;

class TextureRegistrar {
 public:
  virtual ~TextureRegistrar() = default;

  // Registers |source|, which must stay alive while the texture is
  // registered. Returns the texture id, or -1.
  virtual int64_t RegisterExternalTexture(TextureSource* source) = 0;

  // Tells the engine that a new frame of the texture is ready.
  virtual bool MarkExternalTextureFrameAvailable(int64_t texture_id) = 0;

  // Removes the texture; returns true.
  virtual bool UnregisterExternalTexture(int64_t texture_id) = 0;

  // Removes the texture; a non-empty |callback| runs once afterwards.
  virtual void UnregisterExternalTexture(int64_t texture_id,
                                         std::function<void()> callback) = 0;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_TEXTURE_REGISTRAR_H_
