// Mutex semantics shared by the Win32 and POSIX implementations.
#include "util/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "util/semaphore.h"

namespace firebase {
namespace {

using std::chrono::milliseconds;

// True when another thread can take |mutex| within |timeout|; that thread
// then releases it again.
bool OtherThreadCanAcquire(Mutex& mutex, milliseconds timeout) {
  // Shared with the thread, as the semaphore's contract asks; the post reports the acquisition
  // before the mutex is given back.
  auto acquired = std::make_shared<Semaphore>(0);
  std::thread other([&mutex, acquired] {
    mutex.Acquire();
    acquired->Post();
    mutex.Release();
  });
  const bool result =
      acquired->TimedWait(static_cast<uint32_t>(timeout.count()));
  // After a time-out the thread is still blocked in Acquire, so join would hang. The caller must
  // therefore hold exactly one acquisition of a recursive mutex, and no longer holds it when false
  // is returned.
  if (!result) {
    // Let the thread finish so it can be joined.
    mutex.Release();
  }
  other.join();
  return result;
}

TEST(MutexTest, RecursiveMutexIsFreeOnlyAfterAsManyReleases) {
  Mutex mutex(MutexMode::Recursive);
  mutex.Acquire();
  mutex.Acquire();
  mutex.Acquire();
  mutex.Release();
  mutex.Release();
  // Three acquisitions less two releases leave one, which the helper gives back.
  EXPECT_FALSE(OtherThreadCanAcquire(mutex, milliseconds(100)));
  // OtherThreadCanAcquire released the last hold on failure.
}

TEST(MutexTest, RecursiveMutexFreeAfterMatchingReleases) {
  Mutex mutex(MutexMode::Recursive);
  for (int i = 0; i < 3; ++i) mutex.Acquire();
  for (int i = 0; i < 3; ++i) mutex.Release();
  EXPECT_TRUE(OtherThreadCanAcquire(mutex, milliseconds(5000)));
}

TEST(MutexTest, RecursiveReleaseByNonOwnerHasNoEffect) {
  Mutex mutex(MutexMode::Recursive);
  mutex.Acquire();
  // This thread owns no acquisition, so its release must leave the main thread's hold in place.
  std::thread([&mutex] { mutex.Release(); }).join();
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    mutex.Acquire();
    acquired = true;
    mutex.Release();
  });
  // Gives the waiter time to get in if the stray release had freed the mutex.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(acquired);
  mutex.Release();
  waiter.join();
  EXPECT_TRUE(acquired);
}

TEST(MutexTest, NonRecursiveMutexCanBeReleasedByAnotherThread) {
  Mutex mutex(MutexMode::NonRecursive);
  std::thread a([&mutex] { mutex.Acquire(); });
  a.join();
  std::thread b([&mutex] { mutex.Release(); });
  b.join();
  std::atomic<bool> acquired{false};
  // Ends without releasing; a non-recursive mutex has no owner, so the main thread can release it
  // below.
  std::thread c([&] {
    mutex.Acquire();
    acquired = true;
  });
  c.join();
  EXPECT_TRUE(acquired);
  mutex.Release();
}

TEST(MutexTest, ReleasingFreeNonRecursiveMutexLeavesItBinary) {
  Mutex mutex(MutexMode::NonRecursive);
  mutex.Release();  // count stays at 1
  mutex.Acquire();
  // Had the early release raised the count to 2, one unit would remain after Acquire and the other
  // thread would get in.
  EXPECT_FALSE(OtherThreadCanAcquire(mutex, milliseconds(100)));
}

TEST(MutexTest, ScopedHoldExcludesOtherThreads) {
  Mutex mutex(MutexMode::NonRecursive);
  // Not atomic, so 4 threads times 2000 increments are sure to give 8000 only if the mutex keeps
  // them apart.
  int counter = 0;
  std::thread threads[4];
  for (auto& t : threads) {
    t = std::thread([&] {
      for (int i = 0; i < 2000; ++i) {
        ScopedMutexHold hold(mutex);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

}  // namespace
}  // namespace firebase
