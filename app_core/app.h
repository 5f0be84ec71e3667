// App, one configured instance of the Firebase app runtime, and the
// process-wide registry of live apps by name with its default app.
#ifndef ORVELLA_APP_CORE_APP_H_
#define ORVELLA_APP_CORE_APP_H_

#include <memory>
#include <string>
#include <vector>

#include "app_core/app_options.h"
#include "app_core/date_provider.h"
#include "app_core/heartbeat_controller.h"
#include "async/app_initializer_registry.h"
#include "util/logger.h"

namespace firebase {

// The name of the default app.
constexpr char kDefaultAppName[] = "__FIRAPP_DEFAULT";
// The runtime's version text, reported when an app is created.
constexpr char kRuntimeVersionText[] = "Firebase C++ 11.10.0";

// A registered app: its name, the completed options it was made with, the
// results of the app initializers, and its heartbeat controller. Its
// registry entry (logger, cleanup notifier) lives in the registry.
//
// Ownership: the caller of the App::Make that created an app owns it; later
// Make calls under the same name return the same app without ownership.
// Destroying an app removes it from the registry; the app that was the last
// one takes the library registry and the callback dispatcher with it. An app
// must not be destroyed by a thread that holds the registry lock (an app
// initializer or cleanup callback), since destruction may wait for the
// app's heartbeat worker, which takes that lock. Apps
// may be made, looked up and destroyed from any thread; the registry lock
// serialises registry changes. Accessors may be used from any thread while
// the app lives.
class App {
 public:
  // The app registered under |name| (must not be null): an existing one is
  // returned unchanged (the new options are not applied); otherwise the
  // options are completed from the configuration file, the built-in
  // libraries registered, a new app is registered with its logger and
  // cleanup notifier, the app initializers run, and today's heartbeat is
  // scheduled. Null when the required options cannot be completed; nothing
  // is registered then.
  static App* Make(const AppOptionSet& options, const char* name);
  // Make(options, kDefaultAppName).
  static App* Make(const AppOptionSet& options);
  // The default app from the options of the default configuration files;
  // null when none loads.
  static App* Make();

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string& name() const { return name_; }
  const AppOptionSet& options() const { return options_; }
  const AppInitializerResults& init_results() const { return init_results_; }
  // Empty when there is none.
  std::shared_ptr<heartbeat::HeartbeatController> heartbeat_controller() const {
    return heartbeat_controller_;
  }
  // Asks the heartbeat controller to log today's heartbeat; returns at once.
  void RecordHeartbeat();

 private:
  App(std::string name, AppOptionSet options);

  // Registers |app| with a new entry, takes a callback dispatcher reference
  // and runs the app initializers into |init_results|. Null, after an
  // assertion report, when the name is taken.
  static App* EnrolApp(App* app, AppInitializerResults* init_results);
  // Removes the entry of an enrolled app; run by its destruction.
  static void WithdrawApp(App* app);

  const std::string name_;
  const AppOptionSet options_;
  AppInitializerResults init_results_;
  std::shared_ptr<const heartbeat::DateProviderImpl> date_provider_;
  std::shared_ptr<heartbeat::HeartbeatController> heartbeat_controller_;
  bool enrolled_ = false;  // set under the registry lock by EnrolApp
};

// Registry lookups; each takes the registry lock unless noted.

// The app registered under |name|, or null.
App* LookUpApp(const char* name);
// Every app but the default one in ascending byte order of name, then the
// default app when there is one.
std::vector<App*> ListApps();
// The default app or null; reads the reference without the lock.
App* CurrentDefaultApp();
// The default app when there is one, else the app with the smallest name,
// else null.
App* FirstAvailableApp();
// True exactly when |name| is kDefaultAppName.
bool NamesDefaultApp(const char* name);
// The logger of the registered app's entry (valid while the app is
// registered), or null.
Logger* LookUpAppLogger(const char* name);
// Destroys every registered app: the others in name order, the default app
// last. The caller must not hold the registry lock, and no other thread may
// destroy these apps meanwhile.
void DisposeAllApps();

}  // namespace firebase

#endif  // ORVELLA_APP_CORE_APP_H_
