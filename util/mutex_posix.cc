// Mutex on POSIX: both modes over std::mutex and a condition variable, with
// the ownership rules of the Win32 objects (a recursive mutex ignores
// releases by non-owners; a non-recursive one is a binary semaphore).
#include <condition_variable>
#include <mutex>
#include <thread>

#include "util/mutex.h"

namespace firebase {

struct Mutex::Impl {
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner;  // recursive mode only
  int depth = 0;          // recursive: acquisitions; else 1 while held
};

Mutex::Mutex(MutexMode mode) : impl_(new Impl), mode_(mode) {}

Mutex::~Mutex() = default;

void Mutex::Acquire() {
  std::unique_lock<std::mutex> hold(impl_->lock);
  if (mode_ == MutexMode::Recursive) {
    const std::thread::id self = std::this_thread::get_id();
    if (impl_->depth > 0 && impl_->owner == self) {
      ++impl_->depth;
      return;
    }
    impl_->released.wait(hold, [this] { return impl_->depth == 0; });
    impl_->owner = self;
    impl_->depth = 1;
    return;
  }
  impl_->released.wait(hold, [this] { return impl_->depth == 0; });
  impl_->depth = 1;
}

void Mutex::Release() {
  std::unique_lock<std::mutex> hold(impl_->lock);
  if (impl_->depth == 0) return;
  if (mode_ == MutexMode::Recursive) {
    if (impl_->owner != std::this_thread::get_id()) return;
    if (--impl_->depth > 0) return;
    impl_->owner = std::thread::id();
  } else {
    impl_->depth = 0;
  }
  hold.unlock();
  impl_->released.notify_one();
}

}  // namespace firebase
