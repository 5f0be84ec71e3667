// TextureRegistrarImpl: the TextureRegistrar over the engine's texture
// registrar handle.
#ifndef ORVELLA_EMBEDDING_TEXTURE_REGISTRAR_IMPL_H_
#define ORVELLA_EMBEDDING_TEXTURE_REGISTRAR_IMPL_H_

#include "embedding/texture_registrar.h"
#include "engine_api/flutter_windows_api.h"

namespace flutter {

// Borrows |textures|. A source of neither kind (or a null source) is refused
// with the line "Attempting to register unknown texture variant." on
// standard error and the id -1.
class TextureRegistrarImpl : public TextureRegistrar {
 public:
  explicit TextureRegistrarImpl(FlutterDesktopTextureRegistrarRef textures);
  ~TextureRegistrarImpl() override;
  TextureRegistrarImpl(const TextureRegistrarImpl&) = delete;
  TextureRegistrarImpl& operator=(const TextureRegistrarImpl&) = delete;

  int64_t RegisterExternalTexture(TextureSource* source) override;
  bool MarkExternalTextureFrameAvailable(int64_t texture_id) override;
  bool UnregisterExternalTexture(int64_t texture_id) override;
  void UnregisterExternalTexture(int64_t texture_id,
                                 std::function<void()> callback) override;

 private:
  FlutterDesktopTextureRegistrarRef textures_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_TEXTURE_REGISTRAR_IMPL_H_
