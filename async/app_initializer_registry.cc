/*
 * Keeps a process-wide map from name to registered record and walks it to run the create or
 * destroy steps or to switch records on and off. One recursive lock covers the map and stays held
 * while steps run. The map exists only after a first registration, so the other functions treat a
 * null pointer as an empty registry. Enabled flags live in the registrants' own records.
 */
#include "async/app_initializer_registry.h"

#include "async/internal/app_initializer_registry_for_test.h"
#include "util/log.h"
#include "util/mutex.h"

namespace firebase {
namespace {

// std::string compares as unsigned bytes, so the map is in byte-wise order.
using Registry = std::map<std::string, AppInitializer*>;

// The registry lock is made during static initialisation (or on first use by
// an earlier static initialiser) and never destroyed.
Mutex& RegistryLock() {
  static Mutex* const lock = new Mutex(MutexMode::Recursive);
  return *lock;
}
Mutex& g_registry_lock_at_startup = RegistryLock();

// Made by the first registration; lives for the process. Guarded by
// RegistryLock().
Registry* g_registry = nullptr;

}  // namespace

void RegisterAppInitializer(AppInitializer& initializer) {
  ScopedMutexHold hold(RegistryLock());
  if (g_registry == nullptr) g_registry = new Registry;
  // Checked before the store below, which would replace the earlier pointer: the first record
  // under a name stays.
  if (g_registry->count(initializer.name) != 0) {
    LogAtWarning(
        "%s is already registered for callbacks on app initialization,  "
        "ignoring.",
        initializer.name);
    return;
  }
  LogAtDebug("Registered app initializer %s (enabled: %d)", initializer.name,
             initializer.enabled ? 1 : 0);
  (*g_registry)[initializer.name] = &initializer;
}

void RunAppInitializers(App* app, AppInitializerResults* results) {
  // Cleared before the early return, so an empty registry leaves no stale results.
  if (results != nullptr) results->clear();
  ScopedMutexHold hold(RegistryLock());
  if (g_registry == nullptr) return;
  // A step may register records during this walk, since inserting into a std::map keeps iterators
  // valid. If step b adds c, c runs in this pass; if it adds a, a waits for the next.
  for (const auto& named : *g_registry) {
    const AppInitializer& initializer = *named.second;
    if (!initializer.enabled) continue;
    const int32_t result =
        initializer.create != nullptr ? initializer.create(app) : 0;
    if (results != nullptr) (*results)[named.first] = result;
  }
}

void RunAppFinalizers(App* app) {
  ScopedMutexHold hold(RegistryLock());
  if (g_registry == nullptr) return;
  for (const auto& named : *g_registry) {
    const AppInitializer& initializer = *named.second;
    if (initializer.enabled && initializer.destroy != nullptr) {
      initializer.destroy(app);
    }
  }
}

void SetAllAppInitializersEnabled(bool enabled) {
  ScopedMutexHold hold(RegistryLock());
  if (g_registry == nullptr) return;
  LogAtDebug("%s all app initializers", enabled ? "Enabling" : "Disabling");
  for (auto& named : *g_registry) {
    LogAtDebug("%s %s", enabled ? "Enable" : "Disable", named.first.c_str());
    named.second->enabled = enabled;
  }
}

void SetAppInitializerEnabled(const char* name, bool enabled) {
  ScopedMutexHold hold(RegistryLock());
  if (g_registry == nullptr) return;
  auto it = g_registry->find(name);
  if (it == g_registry->end()) {
    LogAtDebug("App initializer %s not found, failed to enable.", name);
    return;
  }
  LogAtDebug("%s app initializer %s", enabled ? "Enabling" : "Disabling", name);
  it->second->enabled = enabled;
}

bool IsAppInitializerEnabled(const char* name) {
  ScopedMutexHold hold(RegistryLock());
  if (g_registry == nullptr) return false;
  auto it = g_registry->find(name);
  return it != g_registry->end() && it->second->enabled;
}

namespace internal {

// Drops the map but leaves the records and their flags alone. A step must not call this: the
// recursive lock would let it delete the map being walked.
void ResetAppInitializerRegistryForTesting() {
  ScopedMutexHold hold(RegistryLock());
  delete g_registry;
  g_registry = nullptr;
}

}  // namespace internal
}  // namespace firebase
