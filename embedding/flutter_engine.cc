/*
 * Translates an EngineProject into the C API's property struct, creates the engine and wraps its
 * messenger. The handle and the ownership flag together decide the teardown: once ReleaseHandle
 * has run, the destructor leaves the engine alone. The next-frame callback is held here while the
 * engine gets only a static function and this object's address, so the wrapper must be alive
 * whenever the engine signals.
 */
#include "embedding/flutter_engine.h"

#include <iostream>
#include <utility>
#include <vector>

#include "embedding/binary_messenger_impl.h"
#include "embedding/internal/callback_guard.h"

namespace flutter {

FlutterEngine::FlutterEngine(const EngineProject& project) {
  std::vector<const char*> arguments;
  for (const std::string& argument : project.entry_point_arguments()) {
    // Borrows the project's own strings; iterating by value would leave these pointers dangling.
    arguments.push_back(argument.c_str());
  }
  FlutterDesktopEngineProperties properties = {};
  properties.assets_path = project.assets_path().c_str();
  properties.icu_data_path = project.icu_data_path().c_str();
  properties.aot_library_path = project.aot_library_path().c_str();
  properties.entry_point = project.entry_point().c_str();
  properties.entry_point_argc = static_cast<int32_t>(arguments.size());
  // An empty vector's data() may or may not be null, so the no-argument case is made definite.
  properties.entry_point_argv = arguments.empty() ? nullptr : arguments.data();

  engine_ = FlutterDesktopEngineCreate(&properties);
  if (engine_ != nullptr) {
    messenger_ = std::make_unique<BinaryMessengerImpl>(
        FlutterDesktopEngineGetMessenger(engine_));
  }
}

FlutterEngine::~FlutterEngine() {
  if (engine_ != nullptr && owns_engine_) FlutterDesktopEngineDestroy(engine_);
  engine_ = nullptr;
  next_frame_callback_ = nullptr;
  messenger_.reset();
}

FlutterDesktopPluginRegistrarRef FlutterEngine::RegistrarForPlugin(
    const std::string& plugin_name) {
  if (engine_ == nullptr) {
    std::cerr << "Cannot get plugin registrar on an engine that isn't "
                 "running; call Run first."
              << std::endl;
    return nullptr;
  }
  return FlutterDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

FlutterDesktopEngineRef FlutterEngine::ReleaseHandle() {
  // The handle stays set, so registrars can still be requested after ownership has gone.
  owns_engine_ = false;
  return engine_;
}

void FlutterEngine::ReloadSystemFonts() {
  FlutterDesktopEngineReloadSystemFonts(engine_);
}

void FlutterEngine::SetNextFrameCallback(std::function<void()> callback) {
  next_frame_callback_ = std::move(callback);
  FlutterDesktopEngineSetNextFrameCallback(engine_, &OnNextFrame, this);
}

BinaryMessenger* FlutterEngine::Messenger() const { return messenger_.get(); }

void FlutterEngine::OnNextFrame(void* user_data) {
  auto* engine = static_cast<FlutterEngine*>(user_data);
  // Cleared before the call, so the callback fires at most once even if it
  // registers a new one or the engine signals again.
  std::function<void()> callback = std::move(engine->next_frame_callback_);
  // A moved-from std::function has an unspecified state, so it is emptied explicitly.
  engine->next_frame_callback_ = nullptr;
  if (callback) internal::RunCallback("a next-frame callback", callback);
}

}  // namespace flutter
