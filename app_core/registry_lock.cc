#include "app_core/registry_lock.h"

namespace firebase {

Mutex& AppRegistryLock() {
  static Mutex* const lock = new Mutex(MutexMode::Recursive);
  return *lock;
}

namespace {
// Makes the lock before the process entry runs.
Mutex& g_made_at_start_up = AppRegistryLock();
}  // namespace

}  // namespace firebase
