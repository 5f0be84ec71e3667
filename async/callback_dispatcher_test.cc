// The callback dispatcher: reference counting through every operation,
// dispatch order, cancelling, blocking enqueues and shutdown.
#include "async/callback_dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/internal/log_capture_for_test.h"

namespace firebase {
namespace callback {
namespace {

using ::testing::ElementsAre;

// A task that runs |on_invoke| and |on_destroy| when invoked and destroyed.
class ProbeCallback : public Callback {
 public:
  // Either function may be empty, which the checks below skip, so Task(nullptr) makes a task that
  // does nothing when run or destroyed.
  ProbeCallback(std::function<void()> on_invoke,
                std::function<void()> on_destroy = nullptr)
      : on_invoke_(std::move(on_invoke)), on_destroy_(std::move(on_destroy)) {}
  // The destructor is what lets a test see when the dispatcher frees a task, separately from
  // whether the task ever ran.
  ~ProbeCallback() override {
    if (on_destroy_) on_destroy_();
  }
  void Invoke() override {
    if (on_invoke_) on_invoke_();
  }

 private:
  std::function<void()> on_invoke_;
  std::function<void()> on_destroy_;
};

std::unique_ptr<Callback> Task(std::function<void()> on_invoke,
                               std::function<void()> on_destroy = nullptr) {
  return std::make_unique<ProbeCallback>(std::move(on_invoke),
                                         std::move(on_destroy));
}

// Polls |condition| for up to 20 s.
bool Eventually(const std::function<bool()>& condition) {
  // The steady clock keeps the limit unaffected by changes to the system time. The condition is
  // tested before the deadline, so one that already holds returns true without sleeping.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The module is process-wide: every test must leave it inactive.
class CallbackDispatcherTest : public ::testing::Test {
 protected:
  // The tests compare absolute counts, so a reference left by an earlier test would shift every
  // expectation. A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(DispatcherReferenceCount(), 0); }
  void TearDown() override {
    EXPECT_EQ(DispatcherReferenceCount(), 0);
    EXPECT_FALSE(IsDispatcherActive());
  }
  testing::ScopedLogCapture log_;
};

TEST_F(CallbackDispatcherTest, ReferencesKeepTheDispatcherAlive) {
  RetainDispatcher();  // first app
  RetainDispatcher();  // second app
  ReleaseDispatcher(false);
  EXPECT_EQ(DispatcherReferenceCount(), 1);
  EXPECT_TRUE(IsDispatcherActive());
  // The queue is empty, so nothing is discarded and just the caller's own reference goes back: 1 -
  // 1 = 0.
  ReleaseDispatcher(true);
  EXPECT_FALSE(IsDispatcherActive());
  // At count 0 the release logs the warning and returns before subtracting, so the count cannot
  // drift below zero.
  ReleaseDispatcher(false);
  EXPECT_EQ(log_.Count(kSeverityWarning, "Callback module already shut down"),
            1);
  EXPECT_EQ(DispatcherReferenceCount(), 0);
}

TEST_F(CallbackDispatcherTest, RetainEnqueueCancelDispatchKeepsTheCount) {
  RetainDispatcher();
  bool ran = false;
  bool destroyed = false;
  CallbackHandle handle =
      EnqueueCallback(Task([&] { ran = true; }, [&] { destroyed = true; }));
  // One reference comes from RetainDispatcher and one belongs to the queued entry.
  EXPECT_EQ(DispatcherReferenceCount(), 2);
  // Cancelling takes a temporary reference and gives it back, so the count goes 2, 3, 2 while the
  // task itself is destroyed.
  EXPECT_TRUE(CancelCallback(handle));
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(DispatcherReferenceCount(), 2) << "the entry stays queued";
  EXPECT_FALSE(CancelCallback(handle)) << "already disabled";
  // The pass still takes the disabled entry off the queue and counts it. With its guard reference
  // the count rises to 3, then drops by 1 + 1 to 1.
  DispatchPendingCallbacks();
  EXPECT_FALSE(ran);
  EXPECT_EQ(DispatcherReferenceCount(), 1);
  // The handle's entry is gone; cancelling through it is harmless.
  EXPECT_FALSE(CancelCallback(handle));
  EXPECT_EQ(DispatcherReferenceCount(), 1);
  ReleaseDispatcher(false);
  // With the count at 0 CancelCallback returns before it looks at the handle.
  EXPECT_FALSE(CancelCallback(handle)) << "inactive module";
}

TEST_F(CallbackDispatcherTest, DispatchRunsTasksInOrderAndFreesThem) {
  std::vector<std::string> events;
  EnqueueCallback(Task([&] { events.push_back("run 1"); },
                       [&] { events.push_back("destroy 1"); }));
  CallbackHandle second =
      EnqueueCallback(Task([&] { events.push_back("run 2"); },
                           [&] { events.push_back("destroy 2"); }));
  DispatchPendingCallbacks();
  // A pass destroys each entry before taking the next one, so runs and destructions alternate
  // rather than all destructions coming last.
  EXPECT_THAT(events, ElementsAre("run 1", "destroy 1", "run 2", "destroy 2"));
  EXPECT_TRUE(second.expired());
  EXPECT_FALSE(CancelCallback(second));
}

// A task enqueued by a running task runs later in the same pass.
TEST_F(CallbackDispatcherTest, TaskEnqueuedFromATaskRunsInTheSamePass) {
  RetainDispatcher();
  std::vector<std::string> order;
  EnqueueCallback(Task([&] {
    order.push_back("a");
    // No lock is held while a task runs, so this call can append. The queue holds b at that
    // moment, and c lands behind it.
    EnqueueCallback(Task([&] { order.push_back("c"); }));
  }));
  EnqueueCallback(Task([&] { order.push_back("b"); }));
  DispatchPendingCallbacks();
  EXPECT_THAT(order, ElementsAre("a", "b", "c"));
  // The count peaks at 5: the test's reference, three entries and the pass's guard. The pass gives
  // back 3 + 1, leaving 1.
  EXPECT_EQ(DispatcherReferenceCount(), 1);
  ReleaseDispatcher(false);
}

TEST_F(CallbackDispatcherTest, ReleaseWithDiscardDestroysQueuedTasks) {
  RetainDispatcher();
  std::vector<int> destroyed;
  for (int i = 1; i <= 3; ++i) {
    // The index is captured by value because the destroy function runs after the loop variable is
    // gone.
    EnqueueCallback(Task([] { ADD_FAILURE() << "discarded task ran"; },
                         [&destroyed, i] { destroyed.push_back(i); }));
  }
  // Three discarded entries plus the caller's reference make 4, which matches the count of 4
  // exactly.
  ReleaseDispatcher(true);
  EXPECT_THAT(destroyed, ElementsAre(1, 2, 3));
  // The discard empties the queue before the count reaches 0, so the shutdown finds nothing
  // pending to warn about.
  EXPECT_EQ(log_.Count(kSeverityWarning, "pending callbacks"), 0);
}

TEST_F(CallbackDispatcherTest, ShutdownDestroysQueuedTasksNewestFirst) {
  std::vector<int> destroyed;
  for (int i = 1; i <= 3; ++i) {
    EnqueueCallback(Task([] { ADD_FAILURE() << "discarded task ran"; },
                         [&destroyed, i] { destroyed.push_back(i); }));
  }
  // Giving back the entries' own references shuts the module down.
  for (int i = 0; i < 3; ++i) ReleaseDispatcher(false);
  // The third release brings the count to 0, and shutdown destroys from the back of the queue, the
  // reverse of a discard.
  EXPECT_THAT(destroyed, ElementsAre(3, 2, 1));
  EXPECT_THAT(log_.Messages(kSeverityWarning),
              ElementsAre("Callback dispatcher shut down with 3 pending "
                          "callbacks"));
}

TEST_F(CallbackDispatcherTest, OverReleaseClampsTheCountAtZero) {
  EnqueueCallback(Task(nullptr));
  EnqueueCallback(Task(nullptr));
  ReleaseDispatcher(true);  // gives back 3 references of 2
  EXPECT_EQ(DispatcherReferenceCount(), 0);
  // The message shows the count before clamping: 2 - 3 = -1.
  EXPECT_EQ(
      log_.Count(kSeverityDebug, "WARNING: Callback module ref count = -1"), 1);
  // A new dispatcher is made only when the count is exactly 0, so this retain depends on the
  // clamped value having been stored.
  RetainDispatcher();  // a fresh dispatcher
  EXPECT_EQ(DispatcherReferenceCount(), 1);
  ReleaseDispatcher(false);
}

TEST_F(CallbackDispatcherTest, HandleOfAnEarlierGenerationCancelsNothing) {
  bool ran = false;
  CallbackHandle stale = EnqueueCallback(Task([&] { ran = true; }));
  ReleaseDispatcher(true);
  RetainDispatcher();
  // The module is active again, so the call gets past the count check and fails because the entry
  // behind the weak handle no longer exists.
  EXPECT_FALSE(CancelCallback(stale));
  EXPECT_EQ(DispatcherReferenceCount(), 1);
  ReleaseDispatcher(false);
  EXPECT_FALSE(ran);
}

TEST_F(CallbackDispatcherTest, ThrowingTaskIsReportedAndThePassGoesOn) {
  bool later_ran = false;
  EnqueueCallback(Task([] { throw std::runtime_error("task failed"); }));
  EnqueueCallback(Task([&] { later_ran = true; }));
  DispatchPendingCallbacks();
  // The exception must stay inside the entry's run. If it left the pass, the later task would stay
  // queued and the pass's references would not be given back.
  EXPECT_TRUE(later_ran);
  EXPECT_EQ(
      log_.Count(kSeverityError, "Callback raised an exception: task failed"),
      1);
}

TEST_F(CallbackDispatcherTest, RunOrEnqueueRunsAtOnceOnlyOnTheCallbackThread) {
  RetainDispatcher();
  // The retain above is needed even with an empty queue, because a pass on an inactive module
  // returns before recording its thread.
  DispatchPendingCallbacks();  // this thread becomes the callback thread
  bool ran = false;
  CallbackHandle handle = RunOrEnqueueCallback(Task([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(handle.expired());

  std::atomic<bool> ran_elsewhere{false};
  std::thread other(
      [&] { RunOrEnqueueCallback(Task([&] { ran_elsewhere = true; })); });
  other.join();
  EXPECT_FALSE(ran_elsewhere);
  // The other thread's id does not match the recorded one, so its task was queued and holds the
  // second reference.
  EXPECT_EQ(DispatcherReferenceCount(), 2);
  DispatchPendingCallbacks();
  EXPECT_TRUE(ran_elsewhere);
  ReleaseDispatcher(false);
}

TEST_F(CallbackDispatcherTest, BlockingEnqueueReturnsAfterTheTaskRan) {
  RetainDispatcher();
  DispatchPendingCallbacks();  // this thread becomes the callback thread
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EnqueueBlockingCallback(Task([&] { ran = true; }));
    returned = true;
  });
  // A count of 2 shows that the worker's entry is queued. Dispatching earlier could find an empty
  // queue and leave the worker waiting, so that the join never ends.
  ASSERT_TRUE(Eventually([] { return DispatcherReferenceCount() == 2; }));
  // The worker cannot have returned, since its semaphore is posted only when the queued wrapper is
  // destroyed.
  EXPECT_FALSE(returned);
  DispatchPendingCallbacks();
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(returned);
  ReleaseDispatcher(false);
}

TEST_F(CallbackDispatcherTest, BlockingEnqueueIsReleasedByShutdown) {
  std::atomic<bool> ran{false};
  std::atomic<bool> task_destroyed{false};
  std::atomic<bool> destroyed_before_return{false};
  std::thread worker([&] {
    EnqueueBlockingCallback(
        Task([&] { ran = true; }, [&] { task_destroyed = true; }));
    // The wrapper destroys the inner task before posting, so the flag is already set when the
    // worker wakes.
    destroyed_before_return = task_destroyed.load();
  });
  // Nothing else retains the module here, so the single reference is the one held by the worker's
  // entry.
  ASSERT_TRUE(Eventually([] { return DispatcherReferenceCount() == 1; }));
  ReleaseDispatcher(false);  // the entry's reference: the module shuts down
  worker.join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(destroyed_before_return);
  EXPECT_EQ(log_.Count(kSeverityWarning, "shut down with 1 pending"), 1);
}

TEST_F(CallbackDispatcherTest, BlockingEnqueueOnTheCallbackThreadRunsInline) {
  RetainDispatcher();
  DispatchPendingCallbacks();
  bool ran = false;
  // Queueing here would block forever, because this thread is the one expected to drain the queue.
  EnqueueBlockingCallback(Task([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(DispatcherReferenceCount(), 1);
  ReleaseDispatcher(false);
}

// Several threads enqueue and cancel while two threads drain: every task
// either runs once or is cancelled, and the count returns to where it was.
// Production stops after a few seconds at most.
TEST_F(CallbackDispatcherTest, StressEnqueueCancelAndDispatchFromManyThreads) {
  constexpr int kProducers = 4;
  constexpr int kMaxTasksPerProducer = 2000;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // This reference keeps one dispatcher alive throughout; otherwise the count could reach 0
  // whenever the queue ran empty, and the next enqueue would start a new generation.
  RetainDispatcher();
  std::atomic<int> runs{0}, cancelled{0}, destroyed{0}, enqueued{0};
  std::atomic<bool> producing{true};
  std::vector<std::thread> drainers;
  for (int i = 0; i < 2; ++i) {
    drainers.emplace_back([&] {
      while (producing) {
        DispatchPendingCallbacks();
        std::this_thread::yield();
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kMaxTasksPerProducer &&
                      std::chrono::steady_clock::now() < deadline;
           ++i) {
        CallbackHandle handle =
            EnqueueCallback(Task([&] { ++runs; }, [&] { ++destroyed; }));
        ++enqueued;
        // Each producer tries to cancel every third task, offset by its number: producer 0 at i =
        // 0, 3, 6 and producer 1 at i = 2, 5, 8. Only a cancel that beat the run is counted.
        if ((i + p) % 3 == 0 && CancelCallback(handle)) ++cancelled;
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  // The drainers are stopped after all producers have finished, so no task can be added once the
  // last pass below starts.
  producing = false;
  for (std::thread& drainer : drainers) drainer.join();
  DispatchPendingCallbacks();
  EXPECT_GT(enqueued.load(), 0);
  // Ending a run and clearing the callback happen under one lock, so no task is counted as both
  // run and cancelled.
  EXPECT_EQ(runs + cancelled, enqueued.load());
  EXPECT_EQ(destroyed.load(), enqueued.load());
  // Every entry's reference and every guard reference has been returned, leaving the one taken at
  // the start.
  EXPECT_EQ(DispatcherReferenceCount(), 1);
  ReleaseDispatcher(false);
}

}  // namespace
}  // namespace callback
}  // namespace firebase
