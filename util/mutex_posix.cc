// Mutex on POSIX. Recursive mode is a pthread recursive mutex with its owner
// recorded, so that a release by a thread that does not own it is ignored as
// the Win32 mutex ignores it.
// Non-recursive mode is a binary semaphore over std::mutex and a condition
// variable, so that any thread may release it.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "util/log.h"
#include "util/mutex.h"

namespace firebase {

struct Mutex::Impl {
  pthread_mutex_t recursive;             // recursive mode
  std::atomic<std::thread::id> owner{};  // recursive mode
  int depth = 0;                         // recursive mode; guarded by recursive
  std::mutex lock;                       // non-recursive mode
  std::condition_variable released;
  bool held = false;  // non-recursive mode; guarded by lock
};

Mutex::Mutex(MutexMode mode) : impl_(new Impl), mode_(mode) {
  if (mode_ != MutexMode::Recursive) return;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&impl_->recursive, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

Mutex::~Mutex() {
  if (mode_ == MutexMode::Recursive) pthread_mutex_destroy(&impl_->recursive);
}

void Mutex::Acquire() {
  if (mode_ == MutexMode::Recursive) {
    if (pthread_mutex_lock(&impl_->recursive) != 0) {
      LogAtAssert("%s", kAcquireFailedText);
      return;
    }
    impl_->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++impl_->depth;
    return;
  }
  std::unique_lock<std::mutex> hold(impl_->lock);
  impl_->released.wait(hold, [this] { return !impl_->held; });
  impl_->held = true;
}

void Mutex::Release() {
  if (mode_ == MutexMode::Recursive) {
    if (impl_->owner.load(std::memory_order_relaxed) !=
        std::this_thread::get_id()) {
      return;
    }
    if (--impl_->depth == 0) {
      impl_->owner.store(std::thread::id(), std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&impl_->recursive);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->held = false;
  }
  impl_->released.notify_one();
}

}  // namespace firebase
