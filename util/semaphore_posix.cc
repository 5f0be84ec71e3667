// Semaphore on POSIX: a count under std::mutex with a condition variable;
// timed waits measure the monotonic steady clock.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/semaphore.h"

namespace firebase {

struct Semaphore::Impl {
  std::mutex lock;
  std::condition_variable posted;
  int32_t count = 0;  // guarded by lock
};

Semaphore::Semaphore(int32_t initial_count) : impl_(new Impl) {
  // Clamped because TryWait tests for exactly 0; a negative count would pass that test and fall
  // further.
  impl_->count = initial_count < 0 ? 0 : initial_count;
}

Semaphore::~Semaphore() = default;

void Semaphore::Post() {
  {
    std::lock_guard<std::mutex> hold(impl_->lock);
    if (impl_->count == kMaxCount) return;
    ++impl_->count;
  }
  // Runs after the lock is dropped, so the woken thread need not wait for it; the object must
  // still be alive here.
  impl_->posted.notify_one();
}

void Semaphore::Wait() {
  std::unique_lock<std::mutex> hold(impl_->lock);
  impl_->posted.wait(hold, [this] { return impl_->count > 0; });
  --impl_->count;
}

bool Semaphore::TryWait() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (impl_->count == 0) return false;
  --impl_->count;
  return true;
}

bool Semaphore::TimedWait(uint32_t milliseconds) {
  // Taken as a number, kInfinite would be a time-out of about 49.7 days.
  if (milliseconds == kInfinite) {
    Wait();
    return true;
  }
  std::unique_lock<std::mutex> hold(impl_->lock);
  // An absolute deadline, so spurious wake-ups do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(milliseconds);
  // The result is the predicate's, so a unit present at the deadline is still taken; 0
  // milliseconds acts as a poll.
  if (!impl_->posted.wait_until(hold, deadline,
                                [this] { return impl_->count > 0; })) {
    return false;
  }
  --impl_->count;
  return true;
}

}  // namespace firebase
