#include "async/scheduler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include "async/internal/guarded_invoke.h"
#include "util/log.h"

namespace firebase {
namespace scheduler {
namespace {

constexpr uint64_t kWaitForever = std::numeric_limits<uint64_t>::max();
// The longest bounded wait handed to the semaphore; kInfinite is one more.
constexpr uint64_t kLongestTimedWaitMs = Semaphore::kInfinite - 1;

// Milliseconds on a monotonic clock.
uint64_t TickCountMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a
             ? std::numeric_limits<uint64_t>::max()
             : a + b;
}

bool RunByCaller(const RequestStatusBlock& status) {
  return status.runner.load(std::memory_order_acquire) ==
         std::this_thread::get_id();
}

// Holds the status lock, unless the caller is the task's own run, which
// already holds it.
class StatusHold {
 public:
  explicit StatusHold(RequestStatusBlock& status)
      : status_(status), acquired_(!RunByCaller(status)) {
    if (acquired_) status_.lock.Acquire();
  }
  ~StatusHold() {
    if (acquired_) status_.lock.Release();
  }
  StatusHold(const StatusHold&) = delete;
  StatusHold& operator=(const StatusHold&) = delete;

 private:
  RequestStatusBlock& status_;
  bool acquired_;
};

}  // namespace

struct TaskScheduler::PendingTask {
  uint64_t id = 0;
  std::unique_ptr<callback::Callback> callback;
  uint64_t delay_ms = 0;
  uint64_t repeat_ms = 0;
  uint64_t due_ms = 0;
  std::shared_ptr<RequestStatusBlock> status;
};

bool TaskTicket::CancelTask() const {
  if (!status_) return false;
  StatusHold hold(*status_);
  if (status_->cancelled || (!status_->repeating && status_->triggered)) {
    return false;
  }
  status_->cancelled = true;
  return true;
}

bool TaskTicket::WasCancelled() const {
  if (!status_) return false;
  StatusHold hold(*status_);
  return status_->cancelled;
}

bool TaskTicket::HasRun() const {
  if (!status_) return false;
  StatusHold hold(*status_);
  return status_->triggered;
}

bool TaskScheduler::RunsLater::operator()(const PendingTask& a,
                                          const PendingTask& b) const {
  if (a.due_ms != b.due_ms) return a.due_ms > b.due_ms;
  return a.id > b.id;
}

TaskScheduler::TaskScheduler() : lock_(MutexMode::Recursive), wake_(0) {}

TaskScheduler::~TaskScheduler() {
  bool stop_worker = false;
  {
    ScopedMutexHold hold(lock_);
    if (!terminating_) {
      terminating_ = true;
      shutdown_ms_ = TickCountMs();
      last_id_before_shutdown_ = next_id_;
      stop_worker = true;
    }
  }
  if (stop_worker) {
    wake_.Post();
    // No ScheduleTask starts a worker once terminating is set, so worker_
    // can be read without the lock from here on.
    if (worker_) {
      worker_->join();
      worker_.reset();
    }
  }
  // queue_ is destroyed with the scheduler: queued tasks never run.
}

TaskTicket TaskScheduler::ScheduleTask(std::function<void()> task,
                                       uint64_t delay_ms, uint64_t repeat_ms) {
  return ScheduleTask(
      std::make_unique<callback::CallbackStdFunction>(std::move(task)),
      delay_ms, repeat_ms);
}

TaskTicket TaskScheduler::ScheduleTask(std::unique_ptr<callback::Callback> task,
                                       uint64_t delay_ms, uint64_t repeat_ms) {
  PendingTask request;
  request.callback = std::move(task);
  request.delay_ms = delay_ms;
  request.repeat_ms = repeat_ms;
  request.status = std::make_shared<RequestStatusBlock>();
  request.status->repeating = repeat_ms != 0;
  TaskTicket ticket(request.status);
  bool wake_worker = false;
  {
    ScopedMutexHold hold(lock_);
    if (!worker_ && !terminating_) {
      worker_ = std::make_unique<std::thread>([this] { WorkerMain(); });
    }
    request.id = ++next_id_;
    request.due_ms = SaturatingAdd(TickCountMs(), delay_ms);
    const uint64_t id = request.id;
    PushLocked(std::move(request));
    // The worker waits for the earliest task; only a new earliest task
    // changes how long it must wait.
    wake_worker = queue_.front().id == id;
  }
  if (wake_worker) wake_.Post();
  return ticket;
}

bool TaskScheduler::has_worker() const {
  ScopedMutexHold hold(lock_);
  return worker_ != nullptr;
}

void TaskScheduler::PushLocked(PendingTask task) {
  queue_.push_back(std::move(task));
  std::push_heap(queue_.begin(), queue_.end(), RunsLater());
}

void TaskScheduler::WorkerMain() {
  // Nothing may escape a thread entry; a failure here leaves the queue to
  // the destructor.
  try {
    WorkerLoop();
  } catch (const std::exception& failure) {
    LogAtError("Scheduler worker stopped: %s", failure.what());
  } catch (...) {
    LogAtError("Scheduler worker stopped: %s", "unknown exception");
  }
}

void TaskScheduler::WorkerLoop() {
  for (;;) {
    const uint64_t now = TickCountMs();
    uint64_t wait_ms = kWaitForever;
    bool have_task = false;
    PendingTask due;
    {
      ScopedMutexHold hold(lock_);
      if (terminating_ &&
          (queue_.empty() || !DueAtShutdownLocked(queue_.front()))) {
        return;
      }
      if (!queue_.empty() && queue_.front().due_ms <= now) {
        std::pop_heap(queue_.begin(), queue_.end(), RunsLater());
        due = std::move(queue_.back());
        queue_.pop_back();
        have_task = true;
      } else if (!queue_.empty()) {
        wait_ms = queue_.front().due_ms - now;
      }
    }
    if (have_task) {
      // A repeat counts from |now|, the start of this pass.
      RunTask(std::move(due), now);
    } else if (WaitForWork(wait_ms)) {
      return;
    }
  }
}

bool TaskScheduler::DueAtShutdownLocked(const PendingTask& task) const {
  // A task scheduled after shutdown began is due no earlier than that and
  // comes after every earlier task due by then (ties run in id order), so
  // when the earliest queued task fails this test, every other one does too.
  return task.id <= last_id_before_shutdown_ && task.due_ms <= shutdown_ms_;
}

bool TaskScheduler::WaitForWork(uint64_t wait_ms) {
  if (wait_ms == kWaitForever) {
    wake_.Wait();
  } else {
    wake_.TimedWait(
        static_cast<uint32_t>(std::min(wait_ms, kLongestTimedWaitMs)));
  }
  while (wake_.TryWait()) {
  }
  ScopedMutexHold hold(lock_);
  return terminating_;
}

void TaskScheduler::RunTask(PendingTask task, uint64_t pass_start_ms) {
  RequestStatusBlock& status = *task.status;
  bool run_again = false;
  status.lock.Acquire();
  if (task.callback && !status.cancelled) {
    status.runner.store(std::this_thread::get_id(), std::memory_order_release);
    callback::internal::GuardedInvoke(*task.callback, "Scheduled task");
    status.runner.store(std::thread::id(), std::memory_order_release);
    status.triggered = true;
    run_again = task.repeat_ms > 0 && !status.cancelled;
  }
  status.lock.Release();
  if (!run_again) return;  // |task| is destroyed with its callback.
  ScopedMutexHold hold(lock_);
  if (terminating_) return;
  task.due_ms = SaturatingAdd(pass_start_ms, task.repeat_ms);
  PushLocked(std::move(task));
}

}  // namespace scheduler
}  // namespace firebase
