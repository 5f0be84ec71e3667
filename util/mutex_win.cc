// Mutex on Win32: a kernel mutex in recursive mode, a semaphore of maximum
// count 1 in non-recursive mode.
#include "util/mutex.h"

#include <new>

#include "util/log.h"
#include "util/win32_handle_win.h"

namespace firebase {

struct Mutex::Impl {
  orvella::ScopedKernelHandle handle;
};

Mutex::Mutex(MutexMode mode) : impl_(new (impl_storage_) Impl), mode_(mode) {
  // Placement new checks neither room nor alignment, so both are checked at compile time.
  static_assert(
      sizeof(Impl) <= kImplSize && alignof(Impl) <= alignof(std::max_align_t),
      "Mutex::Impl must fit its inline storage");
  // Both kinds start free: FALSE leaves the mutex without an owner, and the semaphore begins with
  // its one unit available.
  if (static_cast<int32_t>(mode) & 1) {
    impl_->handle.Reset(::CreateMutexA(nullptr, FALSE, nullptr));
  } else {
    impl_->handle.Reset(::CreateSemaphoreA(nullptr, 1, 1, nullptr));
  }
}

// Impl was built by placement new, so its destructor must be called by hand.
Mutex::~Mutex() { impl_->~Impl(); }

void Mutex::Acquire() {
  const DWORD ret = ::WaitForSingleObject(impl_->handle.Get(), INFINITE);
  if (ret != WAIT_OBJECT_0) LogAtAssert("%s", kAcquireFailedText);
}

// A failed call changes nothing: ReleaseMutex refuses a thread that is not the owner, and
// ReleaseSemaphore refuses to go above 1.
void Mutex::Release() {
  if (static_cast<int32_t>(mode_) & 1) {
    ::ReleaseMutex(impl_->handle.Get());
  } else {
    ::ReleaseSemaphore(impl_->handle.Get(), 1, nullptr);
  }
}

}  // namespace firebase
