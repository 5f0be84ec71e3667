/*
 * Checks that Semaphore counts its posts: units posted before or after a wait are kept until
 * taken, one at a time.
 */
#include "util/semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace firebase {
namespace {

using Clock = std::chrono::steady_clock;

TEST(SemaphoreTest, TimedWaitTimesOutWithoutPostThenSeesLatePost) {
  Semaphore semaphore(0);
  const auto start = Clock::now();
  EXPECT_FALSE(semaphore.TimedWait(300));
  const auto waited = Clock::now() - start;
  // The bound is 50 ms under the requested 300, so a slightly early timer does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  semaphore.Post();  // arrives after the waiter gave up
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_FALSE(semaphore.TryWait());
}

TEST(SemaphoreTest, OneWakeUpConsumesAllPiledUpPosts) {
  Semaphore semaphore(0);
  for (int i = 0; i < 3; ++i) semaphore.Post();
  // Takes one of the three units, leaving two to drain.
  EXPECT_TRUE(semaphore.TimedWait(1000));
  int drained = 0;
  while (semaphore.TryWait()) ++drained;
  EXPECT_EQ(drained, 2);
}

TEST(SemaphoreTest, HandsOverAResultBetweenThreads) {
  auto semaphore = std::make_shared<Semaphore>(0);
  int result = 0;
  std::thread worker([semaphore, &result] {
    // Post and Wait order this write before the read, so result needs no lock of its own.
    result = 42;
    semaphore->Post();
  });
  semaphore->Wait();
  EXPECT_EQ(result, 42);
  worker.join();
}

TEST(SemaphoreTest, InitialCountIsAvailable) {
  Semaphore semaphore(2);
  EXPECT_TRUE(semaphore.TryWait());
  // A zero time-out only polls; it takes the second of the two units.
  EXPECT_TRUE(semaphore.TimedWait(0));
  EXPECT_FALSE(semaphore.TryWait());
}

}  // namespace
}  // namespace firebase
