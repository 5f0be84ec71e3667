/*
 * Implements the two handles through which callers hold an asynchronous result. A token pairs an
 * id with its implementation and is filed there under its own address; a future wraps one token
 * and is watched under its address too. Copying takes a further reference, while moving hands over
 * the existing one and files the new address. Queries such as status() go to the implementation
 * under the future's lock, whereas callbacks are attached through a copied token. A null api_ is
 * what marks either handle as empty.
 */
#include "async/future.h"

#include <utility>

#include "async/reference_counted_future_impl.h"

namespace firebase {

const FutureToken kInvalidFutureToken;

FutureToken::FutureToken(uint64_t id, ReferenceCountedFutureImpl* api) {
  Adopt(id, api);
}

FutureToken::FutureToken(const FutureToken& other) {
  Adopt(other.id_, other.api_);
}

FutureToken::FutureToken(FutureToken&& other) noexcept
    : id_(other.id_), api_(other.api_) {
  if (api_ != nullptr) {
    // The reference moves with the token; only the filing follows the
    // token's new address.
    api_->UnfileToken(&other);
    api_->FileToken(this);
  }
  // Emptied so that the destructor of other does not give back the reference that has just moved.
  other.id_ = 0;
  other.api_ = nullptr;
}

FutureToken& FutureToken::operator=(const FutureToken& other) {
  if (this == &other) return *this;
  // Read before Release, because dropping this token's reference can free a backing and run user
  // deleters, which may change or end other.
  const uint64_t id = other.id_;
  ReferenceCountedFutureImpl* const api = other.api_;
  Release();
  Adopt(id, api);
  return *this;
}

FutureToken& FutureToken::operator=(FutureToken&& other) noexcept {
  if (this == &other) return *this;
  Release();
  id_ = other.id_;
  api_ = other.api_;
  if (api_ != nullptr) {
    api_->UnfileToken(&other);
    api_->FileToken(this);
  }
  other.id_ = 0;
  other.api_ = nullptr;
  return *this;
}

FutureToken::~FutureToken() { Release(); }

void FutureToken::Release() {
  if (api_ == nullptr) return;
  api_->UnfileToken(this);
  // Needs api_ still set, since the implementation ignores a token whose api() is another object;
  // that is why api_ is cleared last.
  api_->DropFutureReference(*this);
  api_ = nullptr;
}

void FutureToken::Adopt(uint64_t id, ReferenceCountedFutureImpl* api) {
  id_ = id;
  api_ = api;
  if (api_ == nullptr) return;
  // Comes after id_ and api_ are set, because the implementation finds the backing through the
  // token it is handed.
  api_->AddFutureReference(*this);
  api_->FileToken(this);
}

// Cleanup action for the token notifier. It gives no reference back; with api_ null, a later
// Release returns at once.
void FutureToken::ForgetImplementation(void* token) {
  static_cast<FutureToken*>(token)->api_ = nullptr;
}

Future::Future(FutureToken token) { Adopt(std::move(token)); }

Future::Future(const Future& other) {
  ScopedMutexHold hold(other.lock_);
  Adopt(other.token_);
}

Future::Future(Future&& other) noexcept {
  ScopedMutexHold hold(other.lock_);
  if (other.api_ == nullptr) return;
  other.api_->UnwatchFutureObject(&other);
  other.api_ = nullptr;
  Adopt(std::move(other.token_));
}

Future& Future::operator=(const Future& other) {
  if (this == &other) return *this;
  // Going through a local token means the two futures' locks are not held together. Otherwise a =
  // b on one thread and b = a on another could wait for each other forever.
  FutureToken copy;
  {
    ScopedMutexHold hold(other.lock_);
    copy = other.token_;
  }
  Release();
  ScopedMutexHold hold(lock_);
  Adopt(std::move(copy));
  return *this;
}

Future& Future::operator=(Future&& other) noexcept {
  if (this == &other) return *this;
  FutureToken taken;
  {
    ScopedMutexHold hold(other.lock_);
    if (other.api_ != nullptr) {
      other.api_->UnwatchFutureObject(&other);
      other.api_ = nullptr;
      taken = std::move(other.token_);
    }
  }
  Release();
  ScopedMutexHold hold(lock_);
  Adopt(std::move(taken));
  return *this;
}

Future::~Future() { Release(); }

void Future::Adopt(FutureToken token) {
  if (token.api() == nullptr) return;
  // Taken before the move below, which leaves token with a null api_.
  api_ = token.api();
  token_ = std::move(token);
  api_->WatchFutureObject(this);
}

void Future::Release() {
  ScopedMutexHold hold(lock_);
  if (api_ == nullptr) return;
  api_->UnwatchFutureObject(this);
  api_ = nullptr;
  token_.Release();
}

FutureStatus Future::status() const {
  ScopedMutexHold hold(lock_);
  return api_ == nullptr ? kFutureStatusInvalid : api_->GetFutureStatus(token_);
}

int32_t Future::error() const {
  ScopedMutexHold hold(lock_);
  // The same -1 that the implementation reports for an id without a backing, so both kinds of
  // invalid future look alike.
  return api_ == nullptr ? -1 : api_->GetFutureErrorCode(token_);
}

std::string Future::error_message() const {
  ScopedMutexHold hold(lock_);
  return api_ == nullptr ? std::string("Invalid Future")
                         : api_->GetFutureErrorText(token_);
}

const void* Future::result() const {
  ScopedMutexHold hold(lock_);
  return api_ == nullptr ? nullptr : api_->GetFutureResultData(token_);
}

FutureToken Future::token() const {
  ScopedMutexHold hold(lock_);
  return token_;
}

// A callback may run at once on this thread and use this future, so the
// attach happens on a copy of the token, outside the future's lock.
CompletionCallbackHandle Future::OnCompletion(
    CompletionCallback callback, void* user_data,
    UserDataDeleter user_data_delete_fn, bool single) {
  // The copy holds its own reference, so the backing stays even if the callback releases this
  // future.
  FutureToken snapshot = token();
  // Nothing was attached, and user_data has not been deleted: it stays with the caller.
  if (snapshot.api() == nullptr) return CompletionCallbackHandle();
  return snapshot.api()->AttachCompletionCallback(snapshot, callback, user_data,
                                                  user_data_delete_fn, single);
}

CompletionCallbackHandle Future::OnCompletion(
    std::function<void(const Future&)> callback, bool single) {
  FutureToken snapshot = token();
  if (snapshot.api() == nullptr) return CompletionCallbackHandle();
  return snapshot.api()->AttachCompletionFunction(snapshot, std::move(callback),
                                                  single);
}

void Future::RemoveOnCompletion(const CompletionCallbackHandle& handle) {
  FutureToken snapshot = token();
  if (snapshot.api() == nullptr) return;
  snapshot.api()->DetachCompletionCallback(snapshot, handle);
}

}  // namespace firebase
