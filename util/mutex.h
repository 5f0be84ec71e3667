// Mutex and ScopedMutexHold: the lock every shared state of the Firebase app
// runtime is guarded by. A Mutex is recursive or non-recursive, chosen when it
// is made, and is never shared between processes.
#ifndef ORVELLA_UTIL_MUTEX_H_
#define ORVELLA_UTIL_MUTEX_H_

#include <cstddef>
#include <cstdint>

namespace firebase {

enum class MutexMode : int32_t { NonRecursive = 0, Recursive = 1 };

// A lock that any thread may use.
// Recursive: owned by the acquiring thread, which may acquire it again; it is
// free after as many releases as acquisitions; a release by a thread that
// does not own it has no effect.
// NonRecursive: a binary semaphore with no owner, so any thread may release
// it; releasing a free one leaves it free; its holder must not acquire it
// again.
// Acquire() reports a failed wait at assert level through logging (which ends
// the process under the default log sink) and otherwise returns.
class Mutex {
 public:
  explicit Mutex(MutexMode mode = MutexMode::Recursive);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Acquire();
  void Release();

  MutexMode mode() const { return mode_; }

  // The text reported when the wait for the lock fails.
  static constexpr const char kAcquireFailedText[] =
      "ret == ((((DWORD )0x00000000L) ) + 0 )";

 private:
  struct Impl;
  static constexpr size_t kImplSize = 192;
  // The platform's lock lives inline, so a Mutex costs no allocation: every
  // scheduled task owns one.
  alignas(std::max_align_t) unsigned char impl_storage_[kImplSize];
  Impl* impl_;  // constructed in impl_storage_
  MutexMode mode_;
};

// Holds a Mutex for the extent of a block.
class ScopedMutexHold {
 public:
  explicit ScopedMutexHold(Mutex& mutex) : mutex_(mutex) { mutex_.Acquire(); }
  ~ScopedMutexHold() { mutex_.Release(); }
  ScopedMutexHold(const ScopedMutexHold&) = delete;
  ScopedMutexHold& operator=(const ScopedMutexHold&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace firebase

#endif  // ORVELLA_UTIL_MUTEX_H_
