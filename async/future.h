// Futures: FutureToken names one future of an implementation object, Future
// is the user-facing handle to its outcome, and detail::FutureApiInterface is
// the abstract interface through which both reach the implementation.
#ifndef ORVELLA_ASYNC_FUTURE_H_
#define ORVELLA_ASYNC_FUTURE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "util/mutex.h"

namespace firebase {

class Future;
class ReferenceCountedFutureImpl;

enum FutureStatus : int32_t {
  kFutureStatusComplete = 0,
  kFutureStatusPending = 1,
  kFutureStatusInvalid = 2,  // no live future has the token's id
};

// Called once when a future completes, with the completed future.
using CompletionCallback = void (*)(const Future& completed, void* user_data);
using UserDataDeleter = void (*)(void* user_data);

// Identifies one attached completion callback; all null when none was left
// attached (the future had already completed, or had no backing).
struct CompletionCallbackHandle {
  CompletionCallback callback = nullptr;
  void* user_data = nullptr;
  UserDataDeleter user_data_delete_fn = nullptr;

  bool IsNull() const {
    return callback == nullptr && user_data == nullptr &&
           user_data_delete_fn == nullptr;
  }
};

// A 64-bit id and the implementation object it belongs to. A token with an
// implementation holds one reference to the future's backing and is filed
// with the implementation's token notifier, which clears the token's
// implementation when the implementation object is destroyed; from then on
// (or for id 0) every query reads as an invalid future. A token object may
// be used by one thread at a time.
class FutureToken {
 public:
  constexpr FutureToken() = default;
  FutureToken(const FutureToken& other);
  FutureToken(FutureToken&& other) noexcept;
  FutureToken& operator=(const FutureToken& other);
  FutureToken& operator=(FutureToken&& other) noexcept;
  ~FutureToken();

  // Gives the reference back and forgets the implementation.
  void Release();

  uint64_t id() const { return id_; }
  ReferenceCountedFutureImpl* api() const { return api_; }
  bool operator==(const FutureToken& other) const {
    return id_ == other.id_ && api_ == other.api_;
  }
  bool operator!=(const FutureToken& other) const { return !(*this == other); }

 private:
  friend class ReferenceCountedFutureImpl;
  // Takes a reference to backing |id| of |api| and files the token.
  FutureToken(uint64_t id, ReferenceCountedFutureImpl* api);
  void Adopt(uint64_t id, ReferenceCountedFutureImpl* api);
  static void ForgetImplementation(void* token);

  uint64_t id_ = 0;
  ReferenceCountedFutureImpl* api_ = nullptr;
};

// The invalid token: id 0, no implementation.
extern const FutureToken kInvalidFutureToken;

// The outcome of one asynchronous operation, as seen by its holders. A future
// holds one reference to its backing and is filed with the implementation's
// future notifier, which releases it when the implementation object is
// destroyed. Any thread may use a future; its lock guards only its
// implementation reference. A default-made or released future reads as
// invalid: status kFutureStatusInvalid, error -1, "Invalid Future".
class Future {
 public:
  Future() = default;
  Future(const Future& other);
  Future(Future&& other) noexcept;
  Future& operator=(const Future& other);
  Future& operator=(Future&& other) noexcept;
  ~Future();

  // Withdraws the future from its implementation and gives its reference
  // back; it then reads as invalid.
  void Release();

  FutureStatus status() const;
  int32_t error() const;
  std::string error_message() const;
  // The result object once complete; null while pending or invalid. It is
  // owned by the backing and lives while any reference to it does.
  const void* result() const;
  FutureToken token() const;

  // Attaches a completion callback; runs it at once when the future is
  // already complete. |single| replaces the previous single-mode callback.
  CompletionCallbackHandle OnCompletion(CompletionCallback callback,
                                        void* user_data,
                                        UserDataDeleter user_data_delete_fn,
                                        bool single);
  CompletionCallbackHandle OnCompletion(
      std::function<void(const Future&)> callback, bool single);
  void RemoveOnCompletion(const CompletionCallbackHandle& handle);

 private:
  friend class ReferenceCountedFutureImpl;
  // Takes over |token|'s reference and files the future.
  explicit Future(FutureToken token);
  // Requires lock_ held (or the future not yet shared) and no current token.
  void Adopt(FutureToken token);

  mutable Mutex lock_{MutexMode::NonRecursive};
  ReferenceCountedFutureImpl* api_ = nullptr;  // guarded by lock_
  FutureToken token_;                          // guarded by lock_
};

namespace detail {

// The operations through which tokens and futures reach their
// implementation. Every operation takes the implementation's lock for its
// own duration.
class FutureApiInterface {
 public:
  virtual ~FutureApiInterface() = default;
  virtual void AddFutureReference(const FutureToken& token) = 0;
  virtual void DropFutureReference(const FutureToken& token) = 0;
  virtual FutureStatus GetFutureStatus(const FutureToken& token) const = 0;
  virtual int32_t GetFutureErrorCode(const FutureToken& token) const = 0;
  virtual std::string GetFutureErrorText(const FutureToken& token) const = 0;
  virtual const void* GetFutureResultData(const FutureToken& token) const = 0;
  virtual CompletionCallbackHandle AttachCompletionCallback(
      const FutureToken& token, CompletionCallback callback, void* user_data,
      UserDataDeleter user_data_delete_fn, bool single) = 0;
  virtual void DetachCompletionCallback(
      const FutureToken& token, const CompletionCallbackHandle& handle) = 0;
  virtual CompletionCallbackHandle AttachCompletionFunction(
      const FutureToken& token, std::function<void(const Future&)> callback,
      bool single) = 0;
  virtual void WatchFutureObject(Future* future) = 0;
  virtual void UnwatchFutureObject(Future* future) = 0;
};

}  // namespace detail
}  // namespace firebase

#endif  // ORVELLA_ASYNC_FUTURE_H_
