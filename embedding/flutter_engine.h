// FlutterEngine: the host's object over one engine: creates it from an
// EngineProject, owns its messenger, hands out plugin registrars by name and
// forwards the engine's next-frame notification.
#ifndef ORVELLA_EMBEDDING_FLUTTER_ENGINE_H_
#define ORVELLA_EMBEDDING_FLUTTER_ENGINE_H_

#include <functional>
#include <memory>
#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/engine_project.h"
#include "embedding/plugin_registry.h"
#include "engine_api/flutter_windows_api.h"

namespace flutter {

class BinaryMessengerImpl;

// Owns the engine handle (null if creation failed) until ReleaseHandle hands
// it to a view controller; an owning wrapper shuts the engine down when
// destroyed. Main thread only.
class FlutterEngine : public PluginRegistry {
 public:
  explicit FlutterEngine(const EngineProject& project);
  ~FlutterEngine() override;
  FlutterEngine(const FlutterEngine&) = delete;
  FlutterEngine& operator=(const FlutterEngine&) = delete;

  // Null, after the line "Cannot get plugin registrar on an engine that
  // isn't running; call Run first." on standard error, when there is no
  // engine.
  FlutterDesktopPluginRegistrarRef RegistrarForPlugin(
      const std::string& plugin_name) override;

  // Gives up ownership: the engine handle is kept for use, but this wrapper
  // will no longer shut the engine down.
  [[nodiscard]] FlutterDesktopEngineRef ReleaseHandle();

  void ReloadSystemFonts();

  // Runs |callback| once, on the main thread, after the engine's next frame.
  // Replaces a callback that has not run yet.
  void SetNextFrameCallback(std::function<void()> callback);

  // The engine's messenger; null when there is no engine.
  BinaryMessenger* Messenger() const;

 private:
  static void OnNextFrame(void* user_data);

  FlutterDesktopEngineRef engine_ = nullptr;
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  bool owns_engine_ = true;
  std::function<void()> next_frame_callback_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_FLUTTER_ENGINE_H_
