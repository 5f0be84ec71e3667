#include "app_core/app.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "app_core/library_registry.h"
#include "app_core/registry_lock.h"
#include "async/callback_dispatcher.h"
#include "async/cleanup_notifier.h"
#include "util/log.h"
#include "util/log_assert.h"
#include "util/semaphore.h"

namespace firebase {
namespace {

struct RegistryEntry {
  App* app;  // not owned
  std::unique_ptr<CleanupNotifierList> cleanup_notifier;
  // Shared with the app's heartbeat controller, whose storage reports
  // through it and may outlive the entry.
  std::shared_ptr<Logger> logger;
};

using AppMap = std::map<std::string, RegistryEntry>;  // byte order of names

// Made by the first added app, destroyed with the last; guarded by
// AppRegistryLock(). Never destroyed at exit, where apps may still live.
std::unique_ptr<AppMap>& AppsSlot() {
  static auto* const slot = new std::unique_ptr<AppMap>();
  return *slot;
}

// Written under AppRegistryLock(); CurrentDefaultApp reads it without.
std::atomic<App*> g_default_app{nullptr};

// The low 32 bits of the object's address, to tell apps apart in the log.
unsigned int AddressTag(const void* object) {
  return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(object) &
                                   0xFFFFFFFFu);
}

// Caller holds AppRegistryLock().
RegistryEntry* FindEntry(const std::string& name) {
  AppMap* apps = AppsSlot().get();
  if (apps == nullptr) return nullptr;
  auto found = apps->find(name);
  return found == apps->end() ? nullptr : &found->second;
}

}  // namespace

App::App(std::string name, AppOptionSet options)
    : name_(std::move(name)),
      options_(std::move(options)),
      date_provider_(std::make_shared<heartbeat::DateProviderImpl>()) {}

App::~App() {
  // The controller goes first so that, when this was its last reference, its
  // scheduler is shut down while the registry entry's logger still lives.
  heartbeat_controller_.reset();
  if (enrolled_) WithdrawApp(this);
}

App* App::Make(const AppOptionSet& options, const char* name) {
  if (!FIREBASE_CHECK(name != nullptr)) return nullptr;
  if (App* existing = LookUpApp(name)) {
    LogAtError("App %s already created, options will not be applied.", name);
    return existing;
  }
  LogAtDebug("Creating Firebase App %s for %s", name, kRuntimeVersionText);
  LogAtDebug("Validating semaphore creation.");
  { Semaphore probe(0); }

  AppOptionSet completed = options;
  if (!CompleteRequiredOptions(completed)) return nullptr;
  AddBuiltInLibraries();

  std::unique_ptr<App> app(new App(name, std::move(completed)));
  const std::string identity = app->options_.package_name + "." + name;
  if (EnrolApp(app.get(), &app->init_results_) == nullptr) {
    // Another thread registered the name meanwhile; its app is the answer.
    return LookUpApp(name);
  }
  std::shared_ptr<Logger> logger;
  {
    ScopedMutexHold hold(AppRegistryLock());
    if (RegistryEntry* entry = FindEntry(name)) logger = entry->logger;
  }
  app->heartbeat_controller_ = std::make_shared<heartbeat::HeartbeatController>(
      identity, std::move(logger), app->date_provider_);
  app->heartbeat_controller_->RecordHeartbeat();
  return app.release();
}

App* App::Make(const AppOptionSet& options) {
  return Make(options, kDefaultAppName);
}

App* App::Make() {
  std::unique_ptr<AppOptionSet> options = LoadDefaultOptions();
  if (options == nullptr) return nullptr;
  return Make(*options, kDefaultAppName);
}

void App::RecordHeartbeat() {
  if (heartbeat_controller_) heartbeat_controller_->RecordHeartbeat();
}

App* App::EnrolApp(App* app, AppInitializerResults* init_results) {
  ScopedMutexHold hold(AppRegistryLock());
  App* existing_app = LookUpApp(app->name_.c_str());
  if (!FIREBASE_CHECK(!existing_app)) return nullptr;
  if (NamesDefaultApp(app->name_.c_str())) g_default_app.store(app);

  std::unique_ptr<AppMap>& apps = AppsSlot();
  if (!apps) apps = std::make_unique<AppMap>();
  RegistryEntry& entry = (*apps)[app->name_];
  entry.app = app;
  entry.cleanup_notifier = std::make_unique<CleanupNotifierList>();
  entry.cleanup_notifier->AddOwner(app);
  entry.logger = std::make_shared<Logger>(&SystemLogger::Instance());
  app->enrolled_ = true;

  const AppOptionSet& options = app->options_;
  LogAtDebug(
      "Added app name=%s: options, api_key=%s, app_id=%s, database_url=%s, "
      "messaging_sender_id=%s, storage_bucket=%s, project_id=%s (0x%08x)",
      app->name_.c_str(), options.api_key.c_str(), options.app_id.c_str(),
      options.database_url.c_str(), options.messaging_sender_id.c_str(),
      options.storage_bucket.c_str(), options.project_id.c_str(),
      AddressTag(app));
  callback::RetainDispatcher();
  RunAppInitializers(app, init_results);
  return app;
}

void App::WithdrawApp(App* app) {
  ScopedMutexHold hold(AppRegistryLock());
  std::unique_ptr<AppMap>& apps = AppsSlot();
  if (!apps) return;
  auto found = apps->find(app->name_);
  if (found == apps->end() || found->second.app != app) {
    callback::ReleaseDispatcher(/*discard_pending=*/false);
    return;
  }
  LogAtDebug("Deleting app %s (0x%08x)", app->name_.c_str(), AddressTag(app));
  found->second.cleanup_notifier->RunAllCleanups();
  RunAppFinalizers(app);
  apps->erase(found);
  if (g_default_app.load() == app) g_default_app.store(nullptr);
  if (apps->empty()) {
    apps.reset();
    callback::ReleaseDispatcher(/*discard_pending=*/true);
    DestroyLibraryRegistry();
  } else {
    callback::ReleaseDispatcher(/*discard_pending=*/false);
  }
}

App* LookUpApp(const char* name) {
  if (name == nullptr) return nullptr;
  ScopedMutexHold hold(AppRegistryLock());
  RegistryEntry* entry = FindEntry(name);
  return entry != nullptr ? entry->app : nullptr;
}

std::vector<App*> ListApps() {
  ScopedMutexHold hold(AppRegistryLock());
  std::vector<App*> list;
  App* default_app = nullptr;
  if (AppMap* apps = AppsSlot().get()) {
    for (const auto& entry : *apps) {
      if (NamesDefaultApp(entry.first.c_str())) {
        default_app = entry.second.app;
      } else {
        list.push_back(entry.second.app);
      }
    }
  }
  if (default_app != nullptr) list.push_back(default_app);
  return list;
}

App* CurrentDefaultApp() { return g_default_app.load(); }

App* FirstAvailableApp() {
  if (App* default_app = g_default_app.load()) return default_app;
  ScopedMutexHold hold(AppRegistryLock());
  AppMap* apps = AppsSlot().get();
  if (apps == nullptr || apps->empty()) return nullptr;
  return apps->begin()->second.app;
}

bool NamesDefaultApp(const char* name) {
  return name != nullptr && std::strcmp(name, kDefaultAppName) == 0;
}

Logger* LookUpAppLogger(const char* name) {
  if (name == nullptr) return nullptr;
  ScopedMutexHold hold(AppRegistryLock());
  RegistryEntry* entry = FindEntry(name);
  return entry != nullptr ? entry->logger.get() : nullptr;
}

void DisposeAllApps() {
  // The list is taken under the lock, but the apps are destroyed outside it:
  // destroying an app joins its heartbeat worker, whose running task may be
  // waiting for the lock to read the user agent.
  for (App* app : ListApps()) delete app;
}

}  // namespace firebase
