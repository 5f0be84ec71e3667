/*
 * Carries an engine from its launch record to shutdown and reports the milestones to scripted_run.
 * Create checks and copies the record, StartView adds the view and asks for the first frame, and
 * each request posts one ProduceFrame to the main-thread queue. A frame does not ask for the next
 * one itself. ShutDown is reached directly or through the destructor and takes effect once.
 */
#include "standin/engine/engine.h"

#include <utility>

#include "standin/engine/handles.h"
#include "standin/engine/platform.h"
#include "standin/engine/scripted_run.h"
#include "standin/engine/task_queue.h"

namespace standin {
namespace {

Engine* last_created = nullptr;  // main thread only

std::wstring WideOrEmpty(const wchar_t* text) {
  return text != nullptr ? std::wstring(text) : std::wstring();
}

// Null when the record is malformed: no assets path, a negative count, or
// arguments counted but not given.
std::optional<Launch> ReadLaunch(
    const FlutterDesktopEngineProperties& properties) {
  if (properties.assets_path == nullptr || properties.entry_point_argc < 0 ||
      (properties.entry_point_argc > 0 &&
       properties.entry_point_argv == nullptr)) {
    return std::nullopt;
  }
  Launch launch;
  launch.assets_path = properties.assets_path;
  launch.icu_data_path = WideOrEmpty(properties.icu_data_path);
  launch.aot_library_path = WideOrEmpty(properties.aot_library_path);
  if (properties.entry_point != nullptr) {
    launch.entry_point = properties.entry_point;
  }
  // Kept apart from the argument list because a null array with a count of 0 is valid and would
  // otherwise look the same as an empty array.
  launch.argument_array_was_null = properties.entry_point_argv == nullptr;
  for (int32_t i = 0; i < properties.entry_point_argc; ++i) {
    const char* argument = properties.entry_point_argv[i];
    // A null entry becomes an empty string, so the later arguments keep their positions.
    launch.arguments.push_back(argument != nullptr ? argument : "");
  }
  return launch;
}

}  // namespace

std::unique_ptr<Engine> Engine::Create(
    const FlutterDesktopEngineProperties& properties) {
  std::optional<Launch> launch = ReadLaunch(properties);
  if (!launch) return nullptr;
  // The resolved path serves the directory check and the creation report; the launch record keeps
  // the path as it was passed.
  const std::wstring assets_path =
      scripted_run::ResolveProjectPath(launch->assets_path);
  if (!platform::DirectoryExists(assets_path.c_str())) return nullptr;
  // Comes after the checks, so a refused record leaves the queue untouched.
  MainThreadQueue::Instance().AttachToCurrentThread();
  std::unique_ptr<Engine> engine(new Engine(std::move(*launch)));
  last_created = engine.get();
  // The local record has been moved from by now, so the arguments are read back through the
  // engine.
  scripted_run::EngineCreated(AsHandle(engine.get()),
                              engine->launch().arguments, assets_path);
  return engine;
}

Engine::Engine(Launch launch)
    : launch_(std::move(launch)),
      messenger_(new Messenger()),
      self_(std::make_shared<Engine*>(this)) {}

Engine::~Engine() {
  // Reported first, while the view, the registrars and the messenger still exist.
  scripted_run::EngineDestroyed(AsHandle(this));
  ShutDown();
  view_.reset();
  registrars_.clear();
  messenger_->Release();
  if (last_created == this) last_created = nullptr;
}

Engine* Engine::LastCreated() { return last_created; }

Registrar& Engine::RegistrarFor(const std::string& plugin_name) {
  // Recorded before the search, so two requests for one name leave two records but a single
  // registrar.
  registrar_requests_.push_back(plugin_name);
  scripted_run::RegistrarRequested(plugin_name);
  for (auto& registrar : registrars_) {
    if (registrar->plugin_name == plugin_name) return *registrar;
  }
  // Each registrar has its own heap allocation, so references handed out earlier stay valid when
  // the vector grows.
  registrars_.push_back(
      std::make_unique<Registrar>(Registrar{this, plugin_name}));
  return *registrars_.back();
}

bool Engine::StartView(int width, int height) {
  view_ = View::Create(width, height);
  if (view_ == nullptr) return false;
  scripted_run::ViewStarted(view_->window(), width, height);
  RequestFrame();
  return true;
}

void Engine::RequestFrame() {
  if (view_ == nullptr || shut_down_) return;
  std::weak_ptr<Engine*> engine = self_;
  MainThreadQueue::Instance().Post([engine] {
    if (auto alive = engine.lock()) (*alive)->ProduceFrame();
  });
}

void Engine::ProduceFrame() {
  // Checked again because shutdown can happen between the posting of a frame and its run.
  if (shut_down_) return;
  ++frame_count_;
  view_->ShowFrame(frame_count_);
  scripted_run::FrameProduced(frame_count_);
  // The slot is emptied before the call, so a callback that sets another one has it kept for the
  // following frame. Clearing afterwards would discard it.
  NextFrame next_frame = std::exchange(next_frame_, NextFrame());
  if (next_frame.callback != nullptr) next_frame.callback(next_frame.user_data);
  scripted_run::FrameFinished();
}

void Engine::SetNextFrameCallback(FlutterDesktopOnNextFrame callback,
                                  void* user_data) {
  next_frame_ = NextFrame{callback, user_data};
  // This copy survives the frame that empties next_frame_, which lets RepeatNextFrameCallback call
  // it again at once, without a frame.
  last_next_frame_ = next_frame_;
}

bool Engine::RepeatNextFrameCallback() {
  if (last_next_frame_.callback == nullptr) return false;
  last_next_frame_.callback(last_next_frame_.user_data);
  return true;
}

void Engine::ConsumeTopLevelMessage(UINT message, LRESULT result) {
  consumed_top_level_messages_[message] = result;
}

bool Engine::HandleTopLevelMessage(UINT message, LRESULT* result) const {
  auto entry = consumed_top_level_messages_.find(message);
  if (entry == consumed_top_level_messages_.end()) return false;
  *result = entry->second;
  return true;
}

void Engine::ShutDown() {
  if (shut_down_) return;
  // Set before the handlers run, so a handler that calls ShutDown again returns at once and one
  // that requests a frame queues nothing.
  shut_down_ = true;
  // By index: a handler may still ask for registrars.
  for (size_t i = 0; i < registrars_.size(); ++i) {
    Registrar* registrar = registrars_[i].get();
    if (registrar->on_destroyed != nullptr) {
      registrar->on_destroyed(AsHandle(registrar));
    }
  }
  messenger_->Detach();
  next_frame_ = NextFrame();
}

}  // namespace standin
