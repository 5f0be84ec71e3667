// CleanupNotifierList: a registry of teardown actions that runs every filed
// action once when its owner goes away, and the process-wide index through
// which the notifier filed under an owner can be found.
#ifndef ORVELLA_ASYNC_CLEANUP_NOTIFIER_H_
#define ORVELLA_ASYNC_CLEANUP_NOTIFIER_H_

#include <map>
#include <vector>

#include "util/mutex.h"

namespace firebase {

// Objects file a teardown action under their own address; RunAllCleanups (or
// the notifier's destruction) runs each action once with that object, in
// ascending order of address, so that objects outliving their owner detach.
// A notifier may be filed under any number of owners in the process-wide
// owner index; an owner is filed under at most one notifier.
//
// Any thread may call any method. The notifier's lock stays held while the
// actions run, so an action may unregister objects of the same notifier on
// the same thread. A notifier's lock and the owner index lock are never held
// together. The notifier may be destroyed on any thread once no other thread
// uses it; destruction runs the cleanups that have not run yet and withdraws
// its owners from the index.
class CleanupNotifierList {
 public:
  // A teardown action; receives the object it was filed for.
  using CleanupCallback = void (*)(void* object);

  CleanupNotifierList();
  ~CleanupNotifierList();
  CleanupNotifierList(const CleanupNotifierList&) = delete;
  CleanupNotifierList& operator=(const CleanupNotifierList&) = delete;

  // Files |callback| for |object|, replacing an earlier action for it.
  void RegisterCleanup(void* object, CleanupCallback callback);
  void UnregisterCleanup(void* object);
  // Runs every filed action once; later calls do nothing.
  void RunAllCleanups();
  bool cleaned_up() const;

  // Files this notifier under |owner|, taking the owner away from any other
  // notifier it was filed under.
  void AddOwner(void* owner);
  // Withdraws |owner| from the index when it is filed under this notifier.
  void RemoveOwner(void* owner);
  // The notifier filed under |owner|, or null.
  static CleanupNotifierList* FindNotifierForOwner(void* owner);

 private:
  mutable Mutex lock_;                        // recursive
  std::map<void*, CleanupCallback> actions_;  // guarded by lock_
  bool cleaned_up_ = false;                   // guarded by lock_
  std::vector<void*> owners_;                 // guarded by the owner index lock
};

}  // namespace firebase

#endif  // ORVELLA_ASYNC_CLEANUP_NOTIFIER_H_
