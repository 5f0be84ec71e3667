// TextureRegistrarImpl against the stand-in engine: the exact registration
// records, the callback trampolines, refusal of unknown sources, and
// unregistration.

#include "embedding/texture_registrar_impl.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "embedding/engine_project.h"
#include "embedding/flutter_engine.h"
#include "gtest/gtest.h"
#include "standin/engine/standin_control.h"
#include "standin/engine/standin_testing.h"

namespace flutter {
namespace {

// Reads by byte offset instead of by field name, so the tests pin the binary layout itself. memcpy
// avoids any alignment or aliasing trouble.
template <typename T>
T ReadAt(const FlutterDesktopTextureInfo& info, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const char*>(&info) + offset,
              sizeof(value));
  return value;
}

// Checks padding and unused bytes, which no field name can reach.
bool ZeroAt(const FlutterDesktopTextureInfo& info, size_t offset, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(&info) + offset;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The member order matters: the project directory is needed to build the engine, the engine
// supplies the texture handle, and textures_ borrows that handle. Destruction runs in reverse, so
// the engine outlives its borrower.
class TextureRegistrarImplTest : public ::testing::Test {
 protected:
  TextureRegistrarImplTest()
      : engine_(EngineProject(project_.base_directory())),
        textures_handle_(FlutterDesktopRegistrarGetTextureRegistrar(
            engine_.RegistrarForPlugin("Textures"))),
        textures_(textures_handle_) {}

  FlutterDesktopTextureInfo Registered(int64_t id) {
    FlutterDesktopTextureInfo info;
    std::memset(&info, 0xEE, sizeof(info));
    EXPECT_TRUE(StandinGetTexture(textures_handle_, id, &info));
    return info;
  }

  standin::test::TemporaryProject project_;
  FlutterEngine engine_;
  FlutterDesktopTextureRegistrarRef textures_handle_;
  TextureRegistrarImpl textures_;
};

// Made-up addresses that are only compared and never dereferenced.
const auto* const kPixels = reinterpret_cast<const FlutterDesktopPixelBuffer*>(
    static_cast<uintptr_t>(0x1000));
const auto* const kSurface =
    reinterpret_cast<const FlutterDesktopGpuSurfaceDescriptor*>(
        static_cast<uintptr_t>(0x2000));

// The expected layout with eight-byte pointers is the type at 0, padding at 4, the callback at 8
// and user_data at 16. Calling the stored function pointer by hand then shows that the size and
// the result pass through the trampoline.
TEST_F(TextureRegistrarImplTest, PixelBufferRecord) {
  size_t asked_width = 0;
  size_t asked_height = 0;
  TextureSource source = PixelBufferSource{[&](size_t width, size_t height) {
    asked_width = width;
    asked_height = height;
    return kPixels;
  }};
  int64_t id = textures_.RegisterExternalTexture(&source);
  ASSERT_GT(id, 0);
  FlutterDesktopTextureInfo info = Registered(id);

  EXPECT_EQ(ReadAt<int32_t>(info, 0), 0);
  EXPECT_TRUE(ZeroAt(info, 4, 4));
  auto callback = ReadAt<FlutterDesktopPixelBufferCallback>(info, 8);
  void* user_data = ReadAt<void*>(info, 16);
  EXPECT_EQ(user_data, std::get_if<PixelBufferSource>(&source));
  // The GPU configuration is 16 bytes longer and shares this space, so the rest of the 40-byte
  // record must be zero.
  EXPECT_TRUE(ZeroAt(info, 24, 16));

  EXPECT_EQ(callback(640, 480, user_data), kPixels);
  EXPECT_EQ(asked_width, 640u);
  EXPECT_EQ(asked_height, 480u);
  EXPECT_TRUE(textures_.MarkExternalTextureFrameAvailable(id));
}

TEST_F(TextureRegistrarImplTest, GpuSurfaceRecord) {
  TextureSource source =
      GpuSurfaceSource{3, [](size_t, size_t) { return kSurface; }};
  int64_t id = textures_.RegisterExternalTexture(&source);
  ASSERT_GT(id, 0);
  FlutterDesktopTextureInfo info = Registered(id);

  EXPECT_EQ(ReadAt<int32_t>(info, 0), 1);
  EXPECT_TRUE(ZeroAt(info, 4, 4));
  // The configuration's own size: it starts at offset 8 and ends with user_data at 32 to 39, which
  // makes 32 bytes.
  EXPECT_EQ(ReadAt<uint64_t>(info, 8), 32u);
  EXPECT_EQ(ReadAt<int32_t>(info, 16), 3);
  EXPECT_TRUE(ZeroAt(info, 20, 4));
  auto callback = ReadAt<FlutterDesktopGpuSurfaceCallback>(info, 24);
  void* user_data = ReadAt<void*>(info, 32);
  EXPECT_EQ(user_data, std::get_if<GpuSurfaceSource>(&source));
  EXPECT_EQ(callback(1, 1, user_data), kSurface);
}

// A callable whose copies throw once armed, to leave a variant valueless.
struct ThrowOnCopy {
  ThrowOnCopy() = default;
  // A copy starts unarmed. Declaring this constructor also removes the implicit move, so moves
  // copy too, and the object must be armed only once it is in place.
  ThrowOnCopy(const ThrowOnCopy& other) {
    if (other.armed) throw std::runtime_error("copy");
  }
  const FlutterDesktopGpuSurfaceDescriptor* operator()(size_t, size_t) const {
    return nullptr;
  }
  bool armed = false;
};

TEST_F(TextureRegistrarImplTest, SourceOfNeitherKindIsRefused) {
  GpuSurfaceSource armed{0, ThrowOnCopy()};
  // Armed through target() after the std::function holds it; arming it earlier would make the line
  // above throw.
  armed.callback.target<ThrowOnCopy>()->armed = true;
  TextureSource valueless;
  // emplace destroys the current alternative before it copies the new one. The throwing copy
  // therefore leaves the variant with neither kind.
  EXPECT_THROW(valueless.emplace<GpuSurfaceSource>(armed), std::runtime_error);
  ASSERT_TRUE(valueless.valueless_by_exception());
  // A snapshot, so the last check measures only what the two refused calls did.
  const StandinCallCounts before = standin::test::CallCounts();

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(textures_.RegisterExternalTexture(nullptr), -1);
  EXPECT_EQ(textures_.RegisterExternalTexture(&valueless), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Attempting to register unknown texture variant.\n"
            "Attempting to register unknown texture variant.\n");
  EXPECT_EQ(standin::test::CallCounts().textures_registered,
            before.textures_registered);
}

TEST_F(TextureRegistrarImplTest, UnregisterRunsTheCallbackOnce) {
  TextureSource source =
      PixelBufferSource{[](size_t, size_t) { return kPixels; }};
  int64_t id = textures_.RegisterExternalTexture(&source);
  int calls = 0;
  textures_.UnregisterExternalTexture(id, [&calls] { ++calls; });
  FlutterDesktopTextureInfo info;
  // The texture is gone at once, while the callback is only checked after the pending tasks have
  // run.
  EXPECT_FALSE(StandinGetTexture(textures_handle_, id, &info));
  StandinRunPendingTasks();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(textures_.MarkExternalTextureFrameAvailable(id));

  // Whatever the engine did, the plain form reports success.
  EXPECT_TRUE(textures_.UnregisterExternalTexture(id));
  // An id that no registration returned still gives true, because the plain form does not look at
  // any engine result.
  EXPECT_TRUE(textures_.UnregisterExternalTexture(-5));
}

}  // namespace
}  // namespace flutter
