#include "async/cleanup_notifier.h"

#include <algorithm>

namespace firebase {
namespace {

// The owner index lock is made during static initialisation (or on first use
// by an earlier static initialiser) and never destroyed, so notifiers torn
// down at process exit can still use it.
Mutex& OwnerIndexLock() {
  static Mutex* const lock = new Mutex(MutexMode::Recursive);
  return *lock;
}
Mutex& g_owner_index_lock_at_startup = OwnerIndexLock();

using OwnerIndex = std::map<void*, CleanupNotifierList*>;
// Both guarded by OwnerIndexLock(). The index exists while a notifier does.
OwnerIndex* g_owner_index = nullptr;
int g_live_notifiers = 0;

OwnerIndex& Index() {
  if (g_owner_index == nullptr) g_owner_index = new OwnerIndex;
  return *g_owner_index;
}

}  // namespace

CleanupNotifierList::CleanupNotifierList() : lock_(MutexMode::Recursive) {
  ScopedMutexHold hold(OwnerIndexLock());
  ++g_live_notifiers;
  Index();
}

CleanupNotifierList::~CleanupNotifierList() {
  RunAllCleanups();
  ScopedMutexHold hold(OwnerIndexLock());
  OwnerIndex& index = Index();
  for (void* owner : owners_) {
    auto it = index.find(owner);
    if (it != index.end() && it->second == this) index.erase(it);
  }
  owners_.clear();
  // The index ends with the last notifier; a later notifier makes a new one.
  if (--g_live_notifiers == 0 && index.empty()) {
    delete g_owner_index;
    g_owner_index = nullptr;
  }
}

void CleanupNotifierList::RegisterCleanup(void* object,
                                          CleanupCallback callback) {
  ScopedMutexHold hold(lock_);
  actions_[object] = callback;
}

void CleanupNotifierList::UnregisterCleanup(void* object) {
  ScopedMutexHold hold(lock_);
  actions_.erase(object);
}

void CleanupNotifierList::RunAllCleanups() {
  ScopedMutexHold hold(lock_);
  if (cleaned_up_) return;
  while (!actions_.empty()) {
    auto first = actions_.begin();
    void* object = first->first;
    CleanupCallback callback = first->second;
    if (callback != nullptr) callback(object);
    // The action may have unregistered this or other objects.
    actions_.erase(object);
  }
  cleaned_up_ = true;
}

bool CleanupNotifierList::cleaned_up() const {
  ScopedMutexHold hold(lock_);
  return cleaned_up_;
}

void CleanupNotifierList::AddOwner(void* owner) {
  ScopedMutexHold hold(OwnerIndexLock());
  OwnerIndex& index = Index();
  auto it = index.find(owner);
  if (it != index.end()) {
    if (it->second == this) return;
    std::vector<void*>& previous = it->second->owners_;
    previous.erase(std::remove(previous.begin(), previous.end(), owner),
                   previous.end());
  }
  index[owner] = this;
  owners_.push_back(owner);
}

void CleanupNotifierList::RemoveOwner(void* owner) {
  ScopedMutexHold hold(OwnerIndexLock());
  auto mine = std::find(owners_.begin(), owners_.end(), owner);
  if (mine == owners_.end()) return;
  owners_.erase(mine);
  OwnerIndex& index = Index();
  auto it = index.find(owner);
  if (it != index.end() && it->second == this) index.erase(it);
}

CleanupNotifierList* CleanupNotifierList::FindNotifierForOwner(void* owner) {
  ScopedMutexHold hold(OwnerIndexLock());
  if (g_owner_index == nullptr) return nullptr;
  auto it = g_owner_index->find(owner);
  return it == g_owner_index->end() ? nullptr : it->second;
}

}  // namespace firebase
