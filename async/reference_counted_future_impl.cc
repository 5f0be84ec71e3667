/*
 * Keeps the state of futures in a table of reference-counted backings keyed by id. AllocateFuture
 * adds a pending backing; CompleteFuture stores the outcome, completes the followers and then runs
 * the callbacks. Tokens, including those inside futures, and attached callbacks hold the
 * references; when the last one goes, the backing leaves the table first and its data is deleted
 * afterwards. One recursive lock guards all this, and a pass gives up its hold while a user
 * callback runs. Since the backing may vanish in that time, ids rather than pointers are carried
 * across callbacks.
 */
#include "async/reference_counted_future_impl.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <list>
#include <utility>

#include "util/log.h"

namespace firebase {
namespace {

// The node has no destructor of its own that frees user_data, so whoever discards a node must call
// DeleteUserData once.
struct CallbackNode {
  CompletionCallback callback;
  void* user_data;
  UserDataDeleter user_data_delete_fn;

  bool Matches(const CompletionCallbackHandle& handle) const {
    return callback == handle.callback && user_data == handle.user_data &&
           user_data_delete_fn == handle.user_data_delete_fn;
  }
  void DeleteUserData() const {
    if (user_data_delete_fn != nullptr) user_data_delete_fn(user_data);
  }
};

using CompletionFunction = std::function<void(const Future&)>;

// Lets a std::function travel as plain user data, so both forms of callback share CallbackNode and
// Attach.
void CallCompletionFunction(const Future& completed, void* function) {
  (*static_cast<CompletionFunction*>(function))(completed);
}

void DeleteCompletionFunction(void* function) {
  delete static_cast<CompletionFunction*>(function);
}

// For data borrowed from a followed future. A null deleter would not do, because
// DestroyBackingLocked logs an assertion for data without one.
void KeepData(void*) {}

// The ids of the futures that follow one pending future; an id of 0 marks a
// follower already gone. Guarded by the implementation's lock.
struct ProxyList {
  std::vector<uint64_t> ids;
};

// No failure of a user callback crosses the implementation.
void InvokeNode(const CallbackNode& node, const Future& completed) {
  // An exception leaving this function would skip the lock_.Acquire() and the counter updates that
  // follow the call in RunCallbacksLocked.
  try {
    node.callback(completed, node.user_data);
  } catch (const std::exception& failure) {
    LogAtError("Completion callback raised an exception: %s", failure.what());
  } catch (...) {
    LogAtError("Completion callback raised an exception: %s",
               "unknown exception");
  }
}

}  // namespace

struct ReferenceCountedFutureImpl::Backing {
  FutureStatus status = kFutureStatusPending;
  int32_t error = 0;
  std::string error_text;
  // Starts at 0; the token made in AllocateFuture takes the first reference. Attached callbacks
  // count too, so a backing can outlive the last handle while a callback waits.
  uint32_t reference_count = 0;
  void* data = nullptr;
  DataDeleter data_delete_fn = nullptr;
  void* context_data = nullptr;
  DataDeleter context_data_delete_fn = nullptr;
  std::unique_ptr<CallbackNode> single_callback;
  std::list<std::unique_ptr<CallbackNode>> callbacks;  // oldest first
  // Null until the future is first followed while pending.
  std::shared_ptr<ProxyList> proxy;

  // Attaches |node|, in single mode in place of the single callback, whose
  // user data is deleted and whose reference |node| takes over.
  void AddCallback(std::unique_ptr<CallbackNode> node, bool single) {
    ++reference_count;  // the node's reference
    if (!single) {
      callbacks.push_back(std::move(node));
      return;
    }
    std::unique_ptr<CallbackNode> replaced = std::move(single_callback);
    single_callback = std::move(node);
    if (replaced) {
      replaced->DeleteUserData();
      // With one token and one single callback the count is 2; a replacement raises it to 3 and
      // this step returns it to 2.
      --reference_count;
    }
  }
};

namespace {

// Context data of a follower: when the follower's backing is freed, its id
// leaves the followed future's proxy list.
struct ProxyLink {
  // Shared with the followed backing, so the list still exists for UnlinkProxy when that backing
  // has ended first.
  std::shared_ptr<ProxyList> list;
  uint64_t id;
};

void UnlinkProxy(void* link_pointer) {
  auto* link = static_cast<ProxyLink*>(link_pointer);
  for (uint64_t& id : link->list->ids) {
    // Zeroed in place, not erased, because CompleteLocked and DestroyBackingLocked may be walking
    // this list by index while a follower goes away.
    if (id == link->id) id = 0;
  }
  delete link;
}

// Release calls UnwatchFutureObject, so this action re-enters the future notifier from within its
// own cleanup pass.
void ReleaseFuture(void* future) { static_cast<Future*>(future)->Release(); }

}  // namespace

// The lock must be recursive: FollowLastResult calls AllocateFuture with it held, and releasing a
// handle inside a deleter comes back in as well.
ReferenceCountedFutureImpl::ReferenceCountedFutureImpl(size_t last_result_count)
    : lock_(MutexMode::Recursive), last_results_(last_result_count) {}

ReferenceCountedFutureImpl::~ReferenceCountedFutureImpl() {
  // The lock is held throughout, and taken before the notifiers' locks as
  // AllocateFuture takes them; the releases below re-enter it.
  ScopedMutexHold hold(lock_);
  // Slots go first, so a backing that nothing but a slot held is freed here and causes no warning
  // below.
  for (Future& last : last_results_) last.Release();
  // Futures still held elsewhere are released, then token copies forget
  // this object; both then read as invalid.
  future_notifier_.RunAllCleanups();
  // Must follow the futures' cleanup, because a future gives its reference back through its
  // token's api(). Tokens that forget this object give nothing back, so their backings are left
  // for the loop below.
  token_notifier_.RunAllCleanups();
  // Starts again from begin() each time, since destroying one backing can also erase its followers
  // and leave a saved iterator invalid.
  while (!backings_.empty()) {
    auto first = backings_.begin();
    LogAtWarning(
        "Future with handle %d still exists though its backing API 0x%X is "
        "being deleted. Please call Future::Release() before deleting the "
        "backing API.",
        static_cast<int>(first->first),
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu));
    std::unique_ptr<Backing> backing = std::move(first->second);
    backings_.erase(first);
    DestroyBackingLocked(std::move(backing));
  }
}

FutureToken ReferenceCountedFutureImpl::AllocateFuture(
    int slot, void* data, DataDeleter data_delete_fn) {
  auto backing = std::make_unique<Backing>();
  backing->data = data;
  backing->data_delete_fn = data_delete_fn;
  ScopedMutexHold hold(lock_);
  const uint64_t id = next_id_;
  // Id 0 is skipped on wrapping, as it stands for the invalid token and for a follower already
  // gone: after the maximum comes 1.
  next_id_ = id == std::numeric_limits<uint64_t>::max() ? 1 : id + 1;
  // try_emplace leaves its argument unmoved when the key exists, so backing is still usable in the
  // branch below.
  auto inserted = backings_.try_emplace(id, std::move(backing));
  if (!inserted.second) {
    // The id is still in use after the counter wrapped: the older future
    // keeps it and the new one is freed.
    DestroyBackingLocked(std::move(backing));
  }
  FutureToken token(id, this);
  if (slot >= 0 && static_cast<size_t>(slot) < last_results_.size()) {
    // A new future now has two references, the caller's token and the slot. The slot's previous
    // future is dropped, which can free its backing and run its deleters.
    last_results_[slot] = Future(token);
  }
  return token;
}

void ReferenceCountedFutureImpl::CompleteFuture(const FutureToken& token,
                                                int32_t error,
                                                const char* error_text) {
  bool delete_self = false;
  {
    ScopedMutexHold hold(lock_);
    if (token.api() != this || FindLocked(token.id()) == nullptr) return;
    BeginPassLocked();
    CompleteLocked(token.id(), error,
                   error_text == nullptr ? std::string() : error_text);
    // Read after the callbacks, so a callback that calls MarkDeleteAfterCompletion still takes
    // effect for this completion.
    completed_while_marked_ |= delete_after_completion_;
    delete_self = EndPassLocked();
  }
  // Outside the scope above, because the hold must be given up before lock_ is destroyed with the
  // object. No member may be touched after this.
  if (delete_self) delete this;
}

void ReferenceCountedFutureImpl::SetFutureContextData(const FutureToken& token,
                                                      void* context_data,
                                                      DataDeleter delete_fn) {
  ScopedMutexHold hold(lock_);
  Backing* backing = token.api() == this ? FindLocked(token.id()) : nullptr;
  if (backing == nullptr) return;
  // Refused data is not stored, so it remains the caller's to free.
  if (delete_fn == nullptr && context_data != nullptr) {
    LogAtAssert(
        "(delete_context_data_fn != nullptr) || (context_data == nullptr)");
    return;
  }
  if (backing->context_data != nullptr &&
      backing->context_data_delete_fn != nullptr) {
    backing->context_data_delete_fn(backing->context_data);
  }
  backing->context_data = context_data;
  backing->context_data_delete_fn = delete_fn;
}

// Gives the caller a separate future that completes along with the slot's pending one, with its
// own callbacks and reference count. When the slot's future is no longer pending there is nothing
// to wait for, and a plain copy is returned.
Future ReferenceCountedFutureImpl::FollowLastResult(int slot) {
  ScopedMutexHold hold(lock_);
  if (slot < 0 || static_cast<size_t>(slot) >= last_results_.size()) {
    return Future();
  }
  const Future& followed = last_results_[slot];
  uint64_t followed_id;
  {
    // Held just long enough to read the id: returning a copy of followed takes this same
    // non-recursive lock again.
    ScopedMutexHold hold_followed(followed.lock_);
    if (followed.api_ == nullptr) return Future();
    followed_id = followed.token_.id();
  }
  Backing* backing = FindLocked(followed_id);
  if (backing == nullptr || backing->status != kFutureStatusPending) {
    return followed;
  }
  if (!backing->proxy) backing->proxy = std::make_shared<ProxyList>();
  std::shared_ptr<ProxyList> list = backing->proxy;
  // The follower shows the same data pointer as the followed future but does not own it, hence
  // KeepData.
  FutureToken follower = AllocateFuture(kNoSlot, backing->data, KeepData);
  SetFutureContextData(follower, new ProxyLink{list, follower.id()},
                       UnlinkProxy);
  // A follower released meanwhile left a 0 in its place. Dropping those
  // keeps the list as long as the live followers, however often a pending
  // slot is followed (a caller polling it would otherwise grow it for good).
  std::vector<uint64_t>& ids = list->ids;
  ids.erase(std::remove(ids.begin(), ids.end(), uint64_t{0}), ids.end());
  ids.push_back(follower.id());
  return Future(std::move(follower));
}

Future ReferenceCountedFutureImpl::LastResult(int slot) const {
  ScopedMutexHold hold(lock_);
  if (slot < 0 || static_cast<size_t>(slot) >= last_results_.size()) {
    return Future();
  }
  return last_results_[slot];
}

bool ReferenceCountedFutureImpl::IsRunningCallback() const {
  ScopedMutexHold hold(lock_);
  return running_callbacks_ > 0;
}

// Completed futures do not stand in the way, even when handles to them remain; pending futures and
// running callbacks do.
bool ReferenceCountedFutureImpl::CanBeDestroyed() const {
  ScopedMutexHold hold(lock_);
  for (const auto& entry : backings_) {
    if (entry.second->status == kFutureStatusPending) return false;
  }
  return running_callbacks_ == 0;
}

bool ReferenceCountedFutureImpl::HasOutsideReferences() const {
  ScopedMutexHold hold(lock_);
  uint64_t references = 0;
  for (const auto& entry : backings_) {
    references += entry.second->reference_count;
  }
  uint64_t held_by_slots = 0;
  for (const Future& last : last_results_) {
    ScopedMutexHold hold_last(last.lock_);
    if (last.api_ != nullptr) ++held_by_slots;
  }
  // A future held by its slot and by one caller gives 2 > 1, so true; once the caller lets go it
  // is 1 > 1, so false. An attached callback counts as an outside reference too.
  return references > held_by_slots;
}

// Sets the flag and deletes nothing itself; CompleteFuture looks at it after its callbacks have
// run.
void ReferenceCountedFutureImpl::MarkDeleteAfterCompletion() {
  ScopedMutexHold hold(lock_);
  delete_after_completion_ = true;
}

bool ReferenceCountedFutureImpl::IsMarkedDeleteAfterCompletion() const {
  ScopedMutexHold hold(lock_);
  return delete_after_completion_;
}

void ReferenceCountedFutureImpl::AddFutureReference(const FutureToken& token) {
  ScopedMutexHold hold(lock_);
  // A token whose backing is gone (a follower freed with the future it
  // followed) reads as invalid; copying it counts nothing.
  Backing* backing = token.api() == this ? FindLocked(token.id()) : nullptr;
  if (backing != nullptr) ++backing->reference_count;
}

void ReferenceCountedFutureImpl::DropFutureReference(const FutureToken& token) {
  ScopedMutexHold hold(lock_);
  if (token.api() == this) DropReferenceLocked(token.id());
}

FutureStatus ReferenceCountedFutureImpl::GetFutureStatus(
    const FutureToken& token) const {
  ScopedMutexHold hold(lock_);
  Backing* backing = token.api() == this ? FindLocked(token.id()) : nullptr;
  return backing == nullptr ? kFutureStatusInvalid : backing->status;
}

int32_t ReferenceCountedFutureImpl::GetFutureErrorCode(
    const FutureToken& token) const {
  ScopedMutexHold hold(lock_);
  Backing* backing = token.api() == this ? FindLocked(token.id()) : nullptr;
  return backing == nullptr ? -1 : backing->error;
}

std::string ReferenceCountedFutureImpl::GetFutureErrorText(
    const FutureToken& token) const {
  ScopedMutexHold hold(lock_);
  Backing* backing = token.api() == this ? FindLocked(token.id()) : nullptr;
  return backing == nullptr ? std::string("Invalid Future")
                            : backing->error_text;
}

const void* ReferenceCountedFutureImpl::GetFutureResultData(
    const FutureToken& token) const {
  ScopedMutexHold hold(lock_);
  Backing* backing = token.api() == this ? FindLocked(token.id()) : nullptr;
  // The data pointer is stored from allocation on, but stays hidden until completion because the
  // operation may still be filling it.
  if (backing == nullptr || backing->status != kFutureStatusComplete) {
    return nullptr;
  }
  return backing->data;
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AttachCompletionCallback(
    const FutureToken& token, CompletionCallback callback, void* user_data,
    UserDataDeleter user_data_delete_fn, bool single) {
  return Attach(token, callback, user_data, user_data_delete_fn, single,
                NoBacking::kKeepUserData);
}

CompletionCallbackHandle ReferenceCountedFutureImpl::Attach(
    const FutureToken& token, CompletionCallback callback, void* user_data,
    UserDataDeleter user_data_delete_fn, bool single, NoBacking no_backing) {
  auto node = std::make_unique<CallbackNode>(
      CallbackNode{callback, user_data, user_data_delete_fn});
  bool delete_self = false;
  {
    ScopedMutexHold hold(lock_);
    Backing* backing = token.api() == this ? FindLocked(token.id()) : nullptr;
    if (backing == nullptr) {
      if (no_backing == NoBacking::kDeleteUserData) node->DeleteUserData();
      return CompletionCallbackHandle();
    }
    // Also done for a completed future: the pass below takes the node straight out again, so late
    // callbacks get the same treatment as waiting ones.
    backing->AddCallback(std::move(node), single);
    if (backing->status == kFutureStatusPending) {
      return CompletionCallbackHandle{callback, user_data, user_data_delete_fn};
    }
    BeginPassLocked();
    RunCallbacksLocked(token.id());
    delete_self = EndPassLocked();
  }
  if (delete_self) delete this;
  return CompletionCallbackHandle();
}

bool ReferenceCountedFutureImpl::EndPassLocked() {
  --callback_passes_;
  // Passes nest when a callback attaches to a completed future. The inner one leaves the count at
  // 1 and returns false; the outermost reaches 0, so the object is deleted once, with no pass
  // still running on it.
  return callback_passes_ == 0 && completed_while_marked_;
}

void ReferenceCountedFutureImpl::DetachCompletionCallback(
    const FutureToken& token, const CompletionCallbackHandle& handle) {
  if (handle.IsNull()) return;
  ScopedMutexHold hold(lock_);
  Backing* backing = token.api() == this ? FindLocked(token.id()) : nullptr;
  if (backing == nullptr) return;
  // References are dropped after the search, because dropping the last one frees the backing still
  // in use here. A handle that matches both the single callback and a listed one makes this 2.
  int released = 0;
  if (backing->single_callback && backing->single_callback->Matches(handle)) {
    backing->single_callback->DeleteUserData();
    backing->single_callback.reset();
    ++released;
  }
  for (auto it = backing->callbacks.begin(); it != backing->callbacks.end();
       ++it) {
    if ((*it)->Matches(handle)) {
      (*it)->DeleteUserData();
      backing->callbacks.erase(it);
      ++released;
      // Identical attachments cannot be told apart, so one call removes the oldest listed match
      // and leaves the others.
      break;
    }
  }
  for (int i = 0; i < released; ++i) DropReferenceLocked(token.id());
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AttachCompletionFunction(
    const FutureToken& token, std::function<void(const Future&)> callback,
    bool single) {
  // The function object is this object's to free, even when it is never
  // attached.
  return Attach(token, CallCompletionFunction,
                new CompletionFunction(std::move(callback)),
                DeleteCompletionFunction, single, NoBacking::kDeleteUserData);
}

void ReferenceCountedFutureImpl::WatchFutureObject(Future* future) {
  future_notifier_.RegisterCleanup(future, ReleaseFuture);
}

void ReferenceCountedFutureImpl::UnwatchFutureObject(Future* future) {
  future_notifier_.UnregisterCleanup(future);
}

// The pointer is good only while the lock is held and the backing keeps a reference; look it up
// again after a callback.
ReferenceCountedFutureImpl::Backing* ReferenceCountedFutureImpl::FindLocked(
    uint64_t id) const {
  auto it = backings_.find(id);
  return it == backings_.end() ? nullptr : it->second.get();
}

void ReferenceCountedFutureImpl::FileToken(FutureToken* token) {
  token_notifier_.RegisterCleanup(token, FutureToken::ForgetImplementation);
}

void ReferenceCountedFutureImpl::UnfileToken(FutureToken* token) {
  token_notifier_.UnregisterCleanup(token);
}

void ReferenceCountedFutureImpl::CompleteLocked(uint64_t id, int32_t error,
                                                const std::string& text) {
  Backing* backing = FindLocked(id);
  if (backing == nullptr) return;
  if (backing->status != kFutureStatusPending) {
    LogAtAssert("GetFutureStatus(handle) == kFutureStatusPending");
  }
  // A second completion is logged and dropped, so the first error and text stand.
  if (backing->status == kFutureStatusComplete) {
    LogAtAssert("backing->status != kFutureStatusComplete");
    return;
  }
  backing->error = error;
  backing->error_text = text;
  // Set before any callback runs, so a callback sees the outcome and one attached from inside it
  // runs at once.
  backing->status = kFutureStatusComplete;
  if (backing->proxy) {
    // This copy keeps the list alive, since a follower's callback may drop the last reference to
    // the backing.
    std::shared_ptr<ProxyList> followers = backing->proxy;
    for (size_t i = 0; i < followers->ids.size(); ++i) {
      const uint64_t follower = followers->ids[i];
      if (follower != 0) CompleteLocked(follower, error, text);
    }
  }
  // Followers' callbacks have run by now. The id is passed because backing may no longer exist.
  RunCallbacksLocked(id);
}

void ReferenceCountedFutureImpl::RunCallbacksLocked(uint64_t id) {
  Backing* backing = FindLocked(id);
  if (backing == nullptr ||
      (!backing->single_callback && backing->callbacks.empty())) {
    return;
  }
  Future completed{FutureToken(id, this)};  // keeps the backing meanwhile
  // One node is taken per round, the single callback first and then the oldest in the list, so
  // callbacks attached or detached by a running one are taken into account.
  for (;;) {
    backing = FindLocked(id);
    if (backing == nullptr) break;
    std::unique_ptr<CallbackNode> node;
    if (backing->single_callback) {
      node = std::move(backing->single_callback);
    } else if (!backing->callbacks.empty()) {
      node = std::move(backing->callbacks.front());
      backing->callbacks.pop_front();
    } else {
      break;
    }
    ++running_callbacks_;
    // The node has already left the backing, so no other thread can run or detach it while the
    // lock is free.
    lock_.Release();
    InvokeNode(*node, completed);
    lock_.Acquire();
    --running_callbacks_;
    node->DeleteUserData();
    backing = FindLocked(id);
    if (backing != nullptr && backing->reference_count > 0) {
      // Gives back the node's reference. With one token and two callbacks the count is 3, and 4
      // with |completed|; two rounds bring it to 2, and the release after the loop to 1.
      --backing->reference_count;  // |completed| still holds one
    }
  }
  completed.Release();
}

void ReferenceCountedFutureImpl::DropReferenceLocked(uint64_t id) {
  auto it = backings_.find(id);
  if (it == backings_.end()) return;
  // Without this check the unsigned count would wrap from 0 to 4294967295 and the backing would
  // not be freed.
  if (it->second->reference_count == 0) {
    LogAtAssert("backing->reference_count > 0");
    return;
  }
  if (--it->second->reference_count > 0) return;
  std::unique_ptr<Backing> backing = std::move(it->second);
  // Out of the table before any deleter runs, so a deleter that comes back with this id finds
  // nothing and cannot free it twice.
  backings_.erase(it);
  DestroyBackingLocked(std::move(backing));
}

void ReferenceCountedFutureImpl::DestroyBackingLocked(
    std::unique_ptr<Backing> backing) {
  // Callbacks still attached here are not run; their user data is just deleted.
  if (backing->single_callback) backing->single_callback->DeleteUserData();
  for (const auto& node : backing->callbacks) node->DeleteUserData();
  if (backing->data != nullptr) {
    if (backing->data_delete_fn != nullptr) {
      backing->data_delete_fn(backing->data);
    } else {
      LogAtAssert("data_delete_fn != nullptr");
    }
  }
  if (backing->context_data != nullptr) {
    if (backing->context_data_delete_fn != nullptr) {
      // For a follower this is UnlinkProxy, which zeroes its id in the list of the future it
      // followed.
      backing->context_data_delete_fn(backing->context_data);
    } else {
      LogAtAssert("context_data_delete_fn != nullptr");
    }
  }
  if (backing->proxy) {
    // Followers end with the future they follow.
    std::shared_ptr<ProxyList> followers = std::move(backing->proxy);
    for (size_t i = 0; i < followers->ids.size(); ++i) {
      const uint64_t follower = followers->ids[i];
      if (follower == 0) continue;
      auto it = backings_.find(follower);
      if (it == backings_.end()) continue;
      // Forces the next drop to free the follower however many handles remain: a count of 3
      // becomes 1, then 0. Those handles then read as invalid, and their own later drops find no
      // backing and do nothing.
      it->second->reference_count = 1;
      DropReferenceLocked(follower);
    }
  }
}

}  // namespace firebase
