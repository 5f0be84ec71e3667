// TextureRegistrar: the stand-in engine's record of registered external
// textures. It keeps each texture's registration record and never calls the
// texture callbacks itself (nothing is rendered).
#ifndef ORVELLA_STANDIN_ENGINE_TEXTURE_REGISTRAR_H_
#define ORVELLA_STANDIN_ENGINE_TEXTURE_REGISTRAR_H_

#include <cstdint>
#include <map>
#include <mutex>

#include "engine_api/flutter_windows_api.h"

namespace standin {

// Any thread.
class TextureRegistrar {
 public:
  // The new id (from 1), or -1 for a record of unknown type.
  int64_t Register(const FlutterDesktopTextureInfo& info);
  bool MarkFrameAvailable(int64_t texture_id) const;
  // Removes the texture, if registered; |callback| (if any) runs afterwards
  // on the main thread in either case.
  void Unregister(int64_t texture_id,
                  FlutterDesktopOnTextureUnregistered callback,
                  void* user_data);
  bool Find(int64_t texture_id, FlutterDesktopTextureInfo* info) const;

 private:
  mutable std::mutex mutex_;
  int64_t next_id_ = 1;                                    // guarded by mutex_
  std::map<int64_t, FlutterDesktopTextureInfo> textures_;  // guarded by mutex_
};

}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_TEXTURE_REGISTRAR_H_
