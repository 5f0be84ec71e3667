// The process-wide lock of the app registry. The library registry shares it,
// so library registration is serialised with app creation and removal.
#ifndef ORVELLA_APP_CORE_REGISTRY_LOCK_H_
#define ORVELLA_APP_CORE_REGISTRY_LOCK_H_

#include "util/mutex.h"

namespace firebase {

// A recursive Mutex made during static initialisation (or by the first call,
// whichever comes first) and never destroyed, so it stays usable while other
// static objects are torn down at exit.
Mutex& AppRegistryLock();

}  // namespace firebase

#endif  // ORVELLA_APP_CORE_REGISTRY_LOCK_H_
