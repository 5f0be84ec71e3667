// TaskScheduler: runs small tasks on one worker thread of its own, each after
// a delay in milliseconds and, when asked, again at a fixed interval; and
// TaskTicket, the handle through which a scheduled task is cancelled or
// queried.
#ifndef ORVELLA_ASYNC_SCHEDULER_H_
#define ORVELLA_ASYNC_SCHEDULER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "async/callback.h"
#include "util/mutex.h"
#include "util/semaphore.h"

namespace firebase {
namespace scheduler {

// The state a scheduled task shares with its tickets. The non-recursive lock
// guards the flags and is held while the task runs.
struct RequestStatusBlock {
  Mutex lock{MutexMode::NonRecursive};
  bool cancelled = false;  // guarded by lock
  bool triggered = false;  // guarded by lock; set after the first run
  bool repeating = false;  // fixed at scheduling
  // The thread running the task while it runs, so that the task itself can
  // use its ticket without waiting on the lock its own run holds.
  std::atomic<std::thread::id> runner{};
};

// What ScheduleTask returns; may be empty. Copies share one status block,
// which lives while the task or any ticket refers to it. Any thread may use
// a ticket; while the task runs, calls from other threads wait until the
// run ends, and calls from inside the task itself answer at once.
class TaskTicket {
 public:
  TaskTicket() = default;
  explicit TaskTicket(std::shared_ptr<RequestStatusBlock> status)
      : status_(std::move(status)) {}

  // Stops the task from running (again). False for an empty ticket, a task
  // already cancelled, or a one-shot task that has already run; a repeating
  // task can be cancelled after it has run.
  bool CancelTask() const;
  bool WasCancelled() const;
  // True once the task has run at least once.
  bool HasRun() const;
  bool IsValid() const { return status_ != nullptr; }

 private:
  std::shared_ptr<RequestStatusBlock> status_;
};

// Runs tasks on one worker thread in due-time order; equal due times run in
// the order they were scheduled. ScheduleTask may be called from any thread;
// tasks never overlap and no lock of the scheduler is held while one runs.
// The worker starts with the first ScheduleTask and sleeps until the next
// due time or a new task; it never polls. A task that throws is reported at
// error level and the worker goes on.
//
// Destruction (on any thread but the worker) joins the worker and returns
// within about one task run: a worker that is waiting ends without running
// anything more; a worker that is running tasks finishes the run in progress
// and every task that was already due when shutdown began, then ends. It
// requeues no repeating task and runs no task scheduled after shutdown began,
// so neither a task that takes its whole interval nor a task that schedules
// a successor on each run can keep it going. Tasks still queued are
// destroyed without running.
class TaskScheduler {
 public:
  TaskScheduler();
  ~TaskScheduler();
  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  // Runs |task| after |delay_ms| and then, unless |repeat_ms| is 0, every
  // |repeat_ms| measured from the start of the pass in which it last ran.
  // After shutdown began the task is accepted but never runs. Throws
  // std::system_error when the worker thread cannot be started.
  TaskTicket ScheduleTask(std::function<void()> task, uint64_t delay_ms = 0,
                          uint64_t repeat_ms = 0);
  TaskTicket ScheduleTask(std::unique_ptr<callback::Callback> task,
                          uint64_t delay_ms = 0, uint64_t repeat_ms = 0);

  // True once the worker thread has been started; for diagnostics and tests.
  bool has_worker() const;

 private:
  // One scheduled task; held by value in the heap so that ordering it
  // touches only the heap's own memory.
  struct PendingTask;
  // Orders the heap so that the earliest task (smallest id on ties) is first.
  struct RunsLater {
    bool operator()(const PendingTask& a, const PendingTask& b) const;
  };

  void WorkerMain();
  void WorkerLoop();
  // Whether the earliest queued task may still run once shutdown began: it
  // was scheduled before, and due at, the start of shutdown.
  bool DueAtShutdownLocked(const PendingTask& task) const;
  // Waits for a post or |wait_ms| (kWaitForever: no time-out), consuming
  // every post made meanwhile; true when the scheduler is terminating.
  bool WaitForWork(uint64_t wait_ms);
  void RunTask(PendingTask task, uint64_t pass_start_ms);
  void PushLocked(PendingTask task);

  mutable Mutex lock_;                   // recursive
  std::unique_ptr<std::thread> worker_;  // guarded by lock_
  uint64_t next_id_ = 0;                 // guarded by lock_
  bool terminating_ = false;             // guarded by lock_
  // Fixed when terminating_ is set: the tick count then, and the id of the
  // last task scheduled before.
  uint64_t shutdown_ms_ = 0;              // guarded by lock_
  uint64_t last_id_before_shutdown_ = 0;  // guarded by lock_
  std::vector<PendingTask> queue_;        // a heap; guarded by lock_
  Semaphore wake_;
};

}  // namespace scheduler
}  // namespace firebase

#endif  // ORVELLA_ASYNC_SCHEDULER_H_
