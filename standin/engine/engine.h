// Engine: the stand-in for the UI engine. It checks and records what it is
// launched with, owns the messenger, texture registrar, plugin registrars and
// (once a view controller runs it) the view, and produces frames on the main
// thread.
#ifndef ORVELLA_STANDIN_ENGINE_ENGINE_H_
#define ORVELLA_STANDIN_ENGINE_ENGINE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_api/flutter_windows_api.h"
#include "standin/engine/messenger.h"
#include "standin/engine/texture_registrar.h"
#include "standin/engine/view.h"

namespace standin {

class Engine;

// One plugin's registrar; lives as long as its engine.
struct Registrar {
  Engine* engine;
  std::string plugin_name;
  FlutterDesktopOnPluginRegistrarDestroyed on_destroyed = nullptr;
};

// What the engine was created with, copied from the properties record.
struct Launch {
  std::wstring assets_path;
  std::wstring icu_data_path;
  std::wstring aot_library_path;
  std::optional<std::string> entry_point;  // nullopt: null was passed
  bool argument_array_was_null = true;
  std::vector<std::string> arguments;
};

// Main thread only. Shutdown (ShutDown, or destruction) runs the registrar
// destruction handlers while the messenger is still available, then detaches
// the messenger (which outlives the engine while the host holds references)
// and stops frames; a shut-down engine keeps its handles valid until it is
// destroyed.
class Engine {
 public:
  // Null when the record is malformed or its assets directory does not
  // exist.
  static std::unique_ptr<Engine> Create(
      const FlutterDesktopEngineProperties& properties);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The most recently created engine that still exists, or null.
  static Engine* LastCreated();

  const Launch& launch() const { return launch_; }
  Messenger& messenger() const { return *messenger_; }
  TextureRegistrar& textures() { return textures_; }
  View* view() const { return view_.get(); }  // null without a view

  // The one registrar for |plugin_name|; every request is recorded.
  Registrar& RegistrarFor(const std::string& plugin_name);
  const std::vector<std::string>& registrar_requests() const {
    return registrar_requests_;
  }

  // A view controller took the engine over: it runs with a view of
  // |width| x |height| and its first frame is queued. False if the view
  // cannot be made.
  bool StartView(int width, int height);
  bool taken_over() const { return view_ != nullptr; }

  // Queues a frame (nothing happens without a view or after shutdown).
  void RequestFrame();
  int32_t frame_count() const { return frame_count_; }
  // |callback| runs once, after the next frame.
  void SetNextFrameCallback(FlutterDesktopOnNextFrame callback,
                            void* user_data);
  // Calls the most recent next-frame callback again; false if none was set.
  bool RepeatNextFrameCallback();

  void ConsumeTopLevelMessage(UINT message, LRESULT result);
  // True, with the result, for a message the engine consumes.
  bool HandleTopLevelMessage(UINT message, LRESULT* result) const;

  void ShutDown();
  bool is_shut_down() const { return shut_down_; }

 private:
  struct NextFrame {
    FlutterDesktopOnNextFrame callback = nullptr;
    void* user_data = nullptr;
  };

  explicit Engine(Launch launch);
  void ProduceFrame();

  Launch launch_;
  Messenger* messenger_;  // holds one reference
  TextureRegistrar textures_;
  std::unique_ptr<View> view_;
  std::vector<std::unique_ptr<Registrar>> registrars_;  // in creation order
  std::vector<std::string> registrar_requests_;
  int32_t frame_count_ = 0;
  NextFrame next_frame_;       // fires after the next frame
  NextFrame last_next_frame_;  // the latest ever set, for RepeatNextFrame...
  std::map<UINT, LRESULT> consumed_top_level_messages_;
  bool shut_down_ = false;
  // Queued frames hold weak copies, so a frame queued for an engine that was
  // destroyed meanwhile does nothing.
  std::shared_ptr<Engine*> self_;
};

}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_ENGINE_H_
