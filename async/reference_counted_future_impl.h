// ReferenceCountedFutureImpl: keeps the backing record of every live future
// of one module, counts references to it, completes it once, runs its
// completion callbacks and frees it when the last reference goes.
#ifndef ORVELLA_ASYNC_REFERENCE_COUNTED_FUTURE_IMPL_H_
#define ORVELLA_ASYNC_REFERENCE_COUNTED_FUTURE_IMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/cleanup_notifier.h"
#include "async/future.h"
#include "util/mutex.h"

namespace firebase {

// Implements the future interface for one module. It owns every backing
// (result object, context object, attached callbacks) and a fixed array of
// last-result slots, one per operation of the module.
//
// Any thread may call any method; each takes the recursive lock. The lock is
// released while a completion callback runs, so a callback may attach
// callbacks, release futures or complete other futures. Misuse (completing
// twice, dropping a reference that is not held, data without a delete
// function) is reported at assert level and changes nothing.
//
// The object may be destroyed once no other thread uses it or its futures.
// Futures and tokens held by users survive it and then read as invalid;
// each backing still alive is reported at warning level. Made with new, it
// can instead be marked to destroy itself after its next completion: the
// object then ends when that completion has run its callbacks, or, when the
// completion happens inside a callback of another completion (or of an
// attach that runs callbacks at once), when the outermost of those returns.
class ReferenceCountedFutureImpl : public detail::FutureApiInterface {
 public:
  using DataDeleter = void (*)(void* data);
  static constexpr int kNoSlot = -1;

  explicit ReferenceCountedFutureImpl(size_t last_result_count);
  ~ReferenceCountedFutureImpl() override;
  ReferenceCountedFutureImpl(const ReferenceCountedFutureImpl&) = delete;
  ReferenceCountedFutureImpl& operator=(const ReferenceCountedFutureImpl&) =
      delete;

  // A new pending future owning |data| (freed with |data_delete_fn|). When
  // |slot| is a last-result slot, the slot's future becomes this one. The
  // returned token holds the first reference.
  FutureToken AllocateFuture(int slot, void* data = nullptr,
                             DataDeleter data_delete_fn = nullptr);
  // Completes a pending future with |error| and |error_text| (null: empty),
  // completes the futures following it, then runs its callbacks.
  void CompleteFuture(const FutureToken& token, int32_t error,
                      const char* error_text = nullptr);
  // Gives the backing an extra owned object, freed with |delete_fn|.
  void SetFutureContextData(const FutureToken& token, void* context_data,
                            DataDeleter delete_fn);
  // The slot's future when it is complete (or invalid); while it is pending,
  // a new future that completes with it and shares its result.
  Future FollowLastResult(int slot);
  // A copy of the slot's future (invalid for an empty or unknown slot).
  Future LastResult(int slot) const;

  bool IsRunningCallback() const;
  // False while any future is pending or a callback runs.
  bool CanBeDestroyed() const;
  // True when futures are referenced from outside the last-result slots.
  bool HasOutsideReferences() const;
  void MarkDeleteAfterCompletion();
  bool IsMarkedDeleteAfterCompletion() const;

  // detail::FutureApiInterface
  void AddFutureReference(const FutureToken& token) override;
  void DropFutureReference(const FutureToken& token) override;
  FutureStatus GetFutureStatus(const FutureToken& token) const override;
  int32_t GetFutureErrorCode(const FutureToken& token) const override;
  std::string GetFutureErrorText(const FutureToken& token) const override;
  const void* GetFutureResultData(const FutureToken& token) const override;
  CompletionCallbackHandle AttachCompletionCallback(
      const FutureToken& token, CompletionCallback callback, void* user_data,
      UserDataDeleter user_data_delete_fn, bool single) override;
  void DetachCompletionCallback(
      const FutureToken& token,
      const CompletionCallbackHandle& handle) override;
  CompletionCallbackHandle AttachCompletionFunction(
      const FutureToken& token, std::function<void(const Future&)> callback,
      bool single) override;
  void WatchFutureObject(Future* future) override;
  void UnwatchFutureObject(Future* future) override;

 private:
  friend class FutureToken;
  struct Backing;

  // What Attach does with the user data when the token has no backing.
  enum class NoBacking { kKeepUserData, kDeleteUserData };
  // Takes the lock once, so a callback run at once runs without it.
  CompletionCallbackHandle Attach(const FutureToken& token,
                                  CompletionCallback callback, void* user_data,
                                  UserDataDeleter user_data_delete_fn,
                                  bool single, NoBacking no_backing);
  Backing* FindLocked(uint64_t id) const;
  void FileToken(FutureToken* token);
  void UnfileToken(FutureToken* token);
  // Completes one future and its followers and runs its callbacks.
  void CompleteLocked(uint64_t id, int32_t error, const std::string& text);
  void RunCallbacksLocked(uint64_t id);
  // Brackets one completion or attach that may run callbacks. EndPassLocked
  // is true when the caller must destroy the object once it has released
  // the lock.
  void BeginPassLocked() { ++callback_passes_; }
  [[nodiscard]] bool EndPassLocked();
  // Gives back one reference; at 0 the backing is removed and destroyed.
  void DropReferenceLocked(uint64_t id);
  void DestroyBackingLocked(std::unique_ptr<Backing> backing);

  mutable Mutex lock_;                                     // recursive
  std::map<uint64_t, std::unique_ptr<Backing>> backings_;  // guarded by lock_
  uint64_t next_id_ = 1;                                   // guarded by lock_
  std::vector<Future> last_results_;                       // guarded by lock_
  CleanupNotifierList future_notifier_;
  CleanupNotifierList token_notifier_;
  int running_callbacks_ = 0;             // guarded by lock_
  bool delete_after_completion_ = false;  // guarded by lock_
  // Completions, and attaches running callbacks at once, under way on any
  // thread; only the last of them to return may destroy the object.
  int callback_passes_ = 0;  // guarded by lock_
  // A completion happened while the object was marked to delete itself.
  bool completed_while_marked_ = false;  // guarded by lock_
};

}  // namespace firebase

#endif  // ORVELLA_ASYNC_REFERENCE_COUNTED_FUTURE_IMPL_H_
