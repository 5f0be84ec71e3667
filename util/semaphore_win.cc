// Semaphore on Win32: an unnamed kernel semaphore.
#include "util/semaphore.h"

#include "util/win32_handle_win.h"

namespace firebase {

struct Semaphore::Impl {
  orvella::ScopedKernelHandle handle;
};

Semaphore::Semaphore(int32_t initial_count) : impl_(new Impl) {
  impl_->handle.Reset(
      ::CreateSemaphoreA(nullptr, initial_count, kMaxCount, nullptr));
}

Semaphore::~Semaphore() = default;

// At kMaxCount the call fails and leaves the count alone, which is how a post there is ignored.
void Semaphore::Post() { ::ReleaseSemaphore(impl_->handle.Get(), 1, nullptr); }

void Semaphore::Wait() { ::WaitForSingleObject(impl_->handle.Get(), INFINITE); }

bool Semaphore::TryWait() {
  // A zero time-out returns at once, with WAIT_TIMEOUT when the count is 0.
  return ::WaitForSingleObject(impl_->handle.Get(), 0) == WAIT_OBJECT_0;
}

// kInfinite has the same value as INFINITE, so it needs no branch of its own.
bool Semaphore::TimedWait(uint32_t milliseconds) {
  return ::WaitForSingleObject(impl_->handle.Get(), milliseconds) ==
         WAIT_OBJECT_0;
}

}  // namespace firebase
