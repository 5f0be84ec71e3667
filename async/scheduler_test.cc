// TaskScheduler: due-time order with id tie-break, waking, repeats, tickets,
// failures inside tasks, and the shutdown rules. Timing checks use generous
// bounds or compare orders, never exact durations.
#include "async/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/internal/log_capture_for_test.h"

namespace firebase {
namespace scheduler {
namespace {

using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

// A one-shot signal between threads with a bounded wait.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    opened_.notify_all();
  }
  bool WaitOpen(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> hold(lock_);
    return opened_.wait_for(hold, limit, [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> hold(lock_);
    return open_;
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Records the names of tasks as they run; safe from any thread.
class RunLog {
 public:
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    names_.push_back(name);
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> hold(lock_);
    return names_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> names_;
};

TEST(TaskSchedulerTest, NeverUsedSchedulerStartsNoThread) {
  TaskScheduler scheduler;
  EXPECT_FALSE(scheduler.has_worker());
}

// Ties on the due time are broken by the order of scheduling, also when two
// threads schedule at once.
TEST(TaskSchedulerTest, DelayZeroTasksFromTwoThreadsRunInSchedulingOrder) {
  constexpr int kPerThread = 300;
  TaskScheduler scheduler;
  Gate worker_busy, release_worker;
  scheduler.ScheduleTask([&] {
    worker_busy.Open();
    release_worker.WaitOpen();
  });
  ASSERT_TRUE(worker_busy.WaitOpen());
  std::mutex scheduling;
  int next_sequence = 0;
  std::vector<int> run_order;  // written by the worker only
  Gate all_ran;
  auto schedule_some = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      std::lock_guard<std::mutex> hold(scheduling);
      const int sequence = next_sequence++;
      scheduler.ScheduleTask([&, sequence] {
        run_order.push_back(sequence);
        if (sequence == 2 * kPerThread - 1) all_ran.Open();
      });
    }
  };
  std::thread first(schedule_some), second(schedule_some);
  first.join();
  second.join();
  release_worker.Open();
  ASSERT_TRUE(all_ran.WaitOpen());
  ASSERT_EQ(run_order.size(), static_cast<size_t>(2 * kPerThread));
  for (int i = 0; i < 2 * kPerThread; ++i) ASSERT_EQ(run_order[i], i);
}

TEST(TaskSchedulerTest, ShorterDelayScheduledLaterRunsFirst) {
  TaskScheduler scheduler;
  RunLog log;
  Gate both_ran;
  scheduler.ScheduleTask(
      [&] {
        log.Add("delay 200");
        both_ran.Open();
      },
      200);
  scheduler.ScheduleTask([&] { log.Add("delay 100"); }, 100);
  ASSERT_TRUE(both_ran.WaitOpen());
  EXPECT_THAT(log.names(), ElementsAre("delay 100", "delay 200"));
}

// The worker sleeping until a far task must wake for a new earlier one.
TEST(TaskSchedulerTest, NewEarliestTaskWakesTheWaitingWorker) {
  TaskScheduler scheduler;
  auto far_ran = std::make_shared<std::atomic<bool>>(false);
  Gate started, near_ran;
  scheduler.ScheduleTask([&] { started.Open(); });
  ASSERT_TRUE(started.WaitOpen());
  scheduler.ScheduleTask([far_ran] { *far_ran = true; }, 60000);
  // Let the worker settle into its long wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  scheduler.ScheduleTask([&] { near_ran.Open(); });
  EXPECT_TRUE(near_ran.WaitOpen(std::chrono::seconds(30)));
  EXPECT_FALSE(*far_ran);
}

// A task taking longer than its interval runs again as soon as it ends,
// because the next due time counts from the start of the pass that ran it.
TEST(TaskSchedulerTest, RepeatIntervalCountsFromThePassStart) {
  constexpr int kRuns = 4;
  TaskScheduler scheduler;
  std::vector<Clock::time_point> starts, ends;  // worker only until done
  Gate done;
  TaskTicket ticket = scheduler.ScheduleTask(
      [&] {
        if (starts.size() == kRuns) return;
        starts.push_back(Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ends.push_back(Clock::now());
        if (starts.size() == kRuns) done.Open();
      },
      0, 100);
  ASSERT_TRUE(done.WaitOpen(std::chrono::seconds(60)));
  EXPECT_TRUE(ticket.CancelTask()) << "a repeating task can be cancelled";
  // Counted from the end of a run, the next start would come 100 ms after
  // it; counted from the pass start it is already due. The smallest gap is
  // the one least disturbed by a busy machine.
  int64_t smallest_gap_ms = INT64_MAX;
  for (int i = 0; i + 1 < kRuns; ++i) {
    smallest_gap_ms = std::min<int64_t>(
        smallest_gap_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                             starts[i + 1] - ends[i])
                             .count());
  }
  EXPECT_LT(smallest_gap_ms, 100);
}

// Regression: a due time past the end of the clock wrapped around and made
// the task due at once.
TEST(TaskSchedulerTest, HugeDelaysNeverComeDue) {
  TaskScheduler scheduler;
  auto far_ran = std::make_shared<std::atomic<bool>>(false);
  scheduler.ScheduleTask([far_ran] { *far_ran = true; }, UINT64_MAX);
  scheduler.ScheduleTask([far_ran] { *far_ran = true; }, uint64_t{1} << 32);
  Gate near_ran;
  scheduler.ScheduleTask([&] { near_ran.Open(); }, 20);
  ASSERT_TRUE(near_ran.WaitOpen());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(*far_ran);
}

TEST(TaskSchedulerTest, TicketReportsCancellingAndRunning) {
  TaskScheduler scheduler;
  auto far_ran = std::make_shared<std::atomic<bool>>(false);
  TaskTicket far =
      scheduler.ScheduleTask([far_ran] { *far_ran = true; }, 10000);
  TaskTicket copy = far;
  EXPECT_TRUE(far.CancelTask());
  EXPECT_TRUE(copy.WasCancelled());
  EXPECT_FALSE(copy.CancelTask()) << "second cancel";
  Gate ran;
  TaskTicket once = scheduler.ScheduleTask([&] { ran.Open(); });
  ASSERT_TRUE(ran.WaitOpen());
  // HasRun is set after the run returns; wait for the worker to get there.
  const Clock::time_point start = Clock::now();
  while (!once.HasRun() && MillisecondsSince(start) < 20000) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(once.HasRun());
  EXPECT_FALSE(once.CancelTask()) << "a one-shot task that has run";
  EXPECT_FALSE(once.WasCancelled());
  EXPECT_FALSE(*far_ran);
  EXPECT_FALSE(far.HasRun());
  TaskTicket empty;
  EXPECT_FALSE(empty.CancelTask());
  EXPECT_FALSE(empty.HasRun());
}

// A task using its own ticket would wait on the lock its run holds.
TEST(TaskSchedulerTest, TaskCancellingItsOwnTicketDoesNotDeadlock) {
  TaskScheduler scheduler;
  std::mutex ticket_lock;
  std::condition_variable ticket_set;
  TaskTicket own;  // guarded by ticket_lock
  std::atomic<int> runs{0};
  std::atomic<bool> cancel_result{false}, was_cancelled{false};
  Gate cancelled;
  TaskTicket ticket = scheduler.ScheduleTask(
      [&] {
        std::unique_lock<std::mutex> hold(ticket_lock);
        ticket_set.wait(hold, [&] { return own.IsValid(); });
        if (++runs < 3) return;
        cancel_result = own.CancelTask();
        was_cancelled = own.WasCancelled();
        cancelled.Open();
      },
      0, 5);
  {
    std::lock_guard<std::mutex> hold(ticket_lock);
    own = ticket;
  }
  ticket_set.notify_all();
  ASSERT_TRUE(cancelled.WaitOpen());
  EXPECT_TRUE(cancel_result);
  EXPECT_TRUE(was_cancelled);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs.load(), 3) << "a cancelled repeating task ran again";
  EXPECT_TRUE(ticket.HasRun());
  EXPECT_FALSE(ticket.CancelTask());
}

TEST(TaskSchedulerTest, ThrowingTaskIsReportedAndTheWorkerGoesOn) {
  testing::ScopedLogCapture log;
  Gate last_ran;
  {
    TaskScheduler scheduler;
    scheduler.ScheduleTask([] { throw std::runtime_error("disk on fire"); });
    scheduler.ScheduleTask(std::function<void()>());  // empty function
    scheduler.ScheduleTask(std::make_unique<callback::CallbackStdFunction>(
        [&] { last_ran.Open(); }));
    EXPECT_TRUE(last_ran.WaitOpen());
  }
  EXPECT_EQ(log.Count(kSeverityError,
                      "Scheduled task raised an exception: disk on fire"),
            1);
  EXPECT_EQ(log.Count(kSeverityError, "Scheduled task raised an exception:"),
            2);
}

TEST(TaskSchedulerTest, DestructionWhileWaitingForAFarTaskIsPrompt) {
  auto far_ran = std::make_shared<std::atomic<bool>>(false);
  auto scheduler = std::make_unique<TaskScheduler>();
  Gate idle;
  scheduler->ScheduleTask([&] { idle.Open(); });
  ASSERT_TRUE(idle.WaitOpen());
  scheduler->ScheduleTask([far_ran] { *far_ran = true; }, 10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Clock::time_point start = Clock::now();
  scheduler.reset();
  EXPECT_LT(MillisecondsSince(start), 8000);
  EXPECT_FALSE(*far_ran);
}

// A worker busy when shutdown begins finishes its task and every task
// already due; tasks not yet due are dropped.
TEST(TaskSchedulerTest, DestructionDuringALongTaskRunsDueTasksOnly) {
  auto scheduler = std::make_unique<TaskScheduler>();
  Gate long_started, release_long;
  std::atomic<bool> long_finished{false}, due_ran{false};
  auto later_ran = std::make_shared<std::atomic<bool>>(false);
  scheduler->ScheduleTask([&] {
    long_started.Open();
    release_long.WaitOpen();
    long_finished = true;
  });
  ASSERT_TRUE(long_started.WaitOpen());
  scheduler->ScheduleTask([&] { due_ran = true; });
  scheduler->ScheduleTask([later_ran] { *later_ran = true; }, 10000);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release_long.Open();
  });
  scheduler.reset();
  releaser.join();
  EXPECT_TRUE(long_finished);
  EXPECT_TRUE(due_ran);
  EXPECT_FALSE(*later_ran);
}

// A task that keeps a scheduler busy for as long as |keep_busy| holds.
struct BusyTaskState {
  std::atomic<bool> keep_busy{true};
  std::atomic<int> runs{0};
};

// Destroys |scheduler| on a helper thread and reports whether that returned
// within |limit|. When it did not, the busy task is told to stop so that the
// helper can still be joined and the test fails instead of hanging.
bool DestroyedWithin(std::unique_ptr<TaskScheduler> scheduler,
                     BusyTaskState& state, std::chrono::seconds limit) {
  auto destroyed = std::make_shared<Gate>();
  std::thread helper([destroyed, doomed = std::move(scheduler)]() mutable {
    doomed.reset();
    destroyed->Open();
  });
  const bool in_time = destroyed->WaitOpen(limit);
  if (!in_time) state.keep_busy = false;
  if (destroyed->WaitOpen(std::chrono::seconds(60))) {
    helper.join();
  } else {
    helper.detach();  // the test has failed; do not hang the program too
  }
  return in_time;
}

bool WaitForRuns(const BusyTaskState& state, int runs) {
  const Clock::time_point start = Clock::now();
  while (state.runs < runs && MillisecondsSince(start) < 20000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return state.runs >= runs;
}

// Regression: a repeating task whose run took at least its interval was due
// again whenever it was requeued, so the worker never waited, never saw that
// shutdown began, and the destructor waited for ever.
TEST(TaskSchedulerTest, DestructionEndsARepeatingTaskThatTakesItsInterval) {
  auto state = std::make_shared<BusyTaskState>();
  auto scheduler = std::make_unique<TaskScheduler>();
  scheduler->ScheduleTask(
      [state] {
        ++state->runs;
        if (state->keep_busy) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      },
      0, 10);
  ASSERT_TRUE(WaitForRuns(*state, 3));
  EXPECT_TRUE(
      DestroyedWithin(std::move(scheduler), *state, std::chrono::seconds(10)));
}

// Regression: a task that scheduled a delay-0 successor on each run kept the
// worker from ever waiting, so the destructor waited for ever.
TEST(TaskSchedulerTest, DestructionEndsAChainOfDelayZeroSuccessors) {
  auto state = std::make_shared<BusyTaskState>();
  auto scheduler = std::make_unique<TaskScheduler>();
  TaskScheduler* const target = scheduler.get();
  // Each step schedules the next one while the test lets it; the steps hold
  // the chain weakly, so it ends with the test whatever happens.
  auto step = std::make_shared<std::function<void()>>();
  *step = [state, target,
           weak_step = std::weak_ptr<std::function<void()>>(step)] {
    ++state->runs;
    std::shared_ptr<std::function<void()>> next = weak_step.lock();
    if (state->keep_busy && next) target->ScheduleTask(*next);
  };
  scheduler->ScheduleTask(*step);
  ASSERT_TRUE(WaitForRuns(*state, 100));
  EXPECT_TRUE(
      DestroyedWithin(std::move(scheduler), *state, std::chrono::seconds(10)));
}

// Once shutdown began, the worker finishes the run in progress and the tasks
// already due then, runs each of those once more at most (a repeating one is
// not requeued) and never runs a task scheduled after shutdown began, even
// one due at once.
TEST(TaskSchedulerTest, DestructionRunsNothingScheduledAfterItBegan) {
  auto scheduler = std::make_unique<TaskScheduler>();
  TaskScheduler* const target = scheduler.get();
  Gate long_started, release_long;
  std::atomic<int> repeating_runs{0};
  auto successor_ran = std::make_shared<std::atomic<bool>>(false);
  scheduler->ScheduleTask([&, target, successor_ran] {
    long_started.Open();
    release_long.WaitOpen();
    target->ScheduleTask([successor_ran] { *successor_ran = true; });
  });
  ASSERT_TRUE(long_started.WaitOpen());
  scheduler->ScheduleTask([&] { ++repeating_runs; }, 0, 1);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release_long.Open();
  });
  scheduler.reset();
  releaser.join();
  EXPECT_FALSE(*successor_ran);
  EXPECT_EQ(repeating_runs.load(), 1);
}

// Many threads schedule, cancel and query at once: tasks never overlap, and
// every task not cancelled runs exactly once. Scheduling stops after a few
// seconds at most.
TEST(TaskSchedulerTest, StressScheduleAndCancelFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kMaxTasksPerThread = 1500;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(3);
  std::atomic<int> runs{0}, cancelled{0}, overlaps{0}, scheduled{0};
  std::atomic<bool> running{false};
  {
    TaskScheduler scheduler;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kMaxTasksPerThread && Clock::now() < deadline;
             ++i) {
          TaskTicket ticket = scheduler.ScheduleTask(
              [&] {
                if (running.exchange(true)) ++overlaps;
                ++runs;
                running = false;
              },
              static_cast<uint64_t>((i * 7 + t) % 4));
          ++scheduled;
          if (i % 5 == t && ticket.CancelTask()) ++cancelled;
          ticket.HasRun();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    const Clock::time_point start = Clock::now();
    while (runs + cancelled < scheduled && MillisecondsSince(start) < 60000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_GT(scheduled.load(), 0);
  EXPECT_EQ(runs + cancelled, scheduled.load());
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace scheduler
}  // namespace firebase
