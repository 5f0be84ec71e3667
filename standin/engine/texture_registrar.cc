/*
 * Keeps each registered texture's record in a map behind one mutex, so calls from different
 * threads take turns. Ids come from a counter that only grows, so a removed texture's id is not
 * handed out again.
 */
#include "standin/engine/texture_registrar.h"

#include "standin/engine/task_queue.h"

namespace standin {

int64_t TextureRegistrar::Register(const FlutterDesktopTextureInfo& info) {
  if (info.type != kFlutterDesktopPixelBufferTexture &&
      info.type != kFlutterDesktopGpuSurfaceTexture) {
    return -1;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  const int64_t id = next_id_++;
  textures_[id] = info;
  return id;
}

bool TextureRegistrar::MarkFrameAvailable(int64_t texture_id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return textures_.count(texture_id) != 0;
}

void TextureRegistrar::Unregister(int64_t texture_id,
                                  FlutterDesktopOnTextureUnregistered callback,
                                  void* user_data) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    textures_.erase(texture_id);
  }
  // The inner block has released the mutex by now, so it is not held while the queue is entered.
  // The map is not consulted, so an id that was never registered gets its callback too.
  if (callback != nullptr) {
    MainThreadQueue::Instance().Post(
        [callback, user_data] { callback(user_data); });
  }
}

bool TextureRegistrar::Find(int64_t texture_id,
                            FlutterDesktopTextureInfo* info) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto entry = textures_.find(texture_id);
  if (entry == textures_.end()) return false;
  *info = entry->second;
  return true;
}

}  // namespace standin
