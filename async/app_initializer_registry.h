// The app initializer registry: modules built on the app runtime register a
// named pair of steps that the app registry runs whenever an app is created
// or removed.
#ifndef ORVELLA_ASYNC_APP_INITIALIZER_REGISTRY_H_
#define ORVELLA_ASYNC_APP_INITIALIZER_REGISTRY_H_

#include <cstdint>
#include <map>
#include <string>

namespace firebase {

class App;

// One module's initializer. The registry keeps only a pointer to it, so the
// record must live for the rest of the process once registered; its enabled
// flag is read and written under the registry lock.
struct AppInitializer {
  using CreateStep = int32_t (*)(App* app);
  using DestroyStep = void (*)(App* app);

  const char* name;     // unique key, zero-terminated
  CreateStep create;    // may be null: recorded as result 0
  DestroyStep destroy;  // may be null
  bool enabled;
};

// Results of the create steps by initializer name.
using AppInitializerResults = std::map<std::string, int32_t>;

// All functions may be called from any thread. The registry lock is
// recursive and held while the steps run, so a step may call back into the
// registry on the same thread. Initializers run in byte-wise name order.

// Stores |initializer| under its name; a second registration of a known name
// is reported at warning level and ignored.
void RegisterAppInitializer(AppInitializer& initializer);
// Empties |results| (when given), then runs the create step of every
// enabled initializer and stores each result under the initializer's name.
void RunAppInitializers(App* app, AppInitializerResults* results);
// Runs the destroy step of every enabled initializer that has one.
void RunAppFinalizers(App* app);
void SetAllAppInitializersEnabled(bool enabled);
// An unknown name is reported at debug level and changes nothing.
void SetAppInitializerEnabled(const char* name, bool enabled);
// False for an unknown name.
bool IsAppInitializerEnabled(const char* name);

}  // namespace firebase

#endif  // ORVELLA_ASYNC_APP_INITIALIZER_REGISTRY_H_
