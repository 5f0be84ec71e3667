// MainThreadQueue: how the stand-in engine gets work onto the main thread.
// Anything the engine does for the host (deliveries, replies, frames) is
// queued here and runs from the main thread's message loop on Windows, or
// when a test pumps the queue.
#ifndef ORVELLA_STANDIN_ENGINE_TASK_QUEUE_H_
#define ORVELLA_STANDIN_ENGINE_TASK_QUEUE_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace standin {

// Process-wide, made on first use and never destroyed. Post may be called
// from any thread; RunPending only from the main thread. Tasks run in the
// order posted.
class MainThreadQueue {
 public:
  static MainThreadQueue& Instance();

  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Makes the calling thread the main thread. Idempotent.
  void AttachToCurrentThread();

  void Post(std::function<void()> task);

  // Runs the tasks queued before the call (tasks they post wait for the next
  // call).
  void RunPending();

  // Tasks run since the process started.
  size_t tasks_run() const;

 private:
  MainThreadQueue() = default;

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  size_t tasks_run_ = 0;                     // guarded by mutex_
};

// Runs queued tasks and dispatches window messages until neither is left
// (bounded, so a task that keeps posting cannot hang the caller). Returns how
// many tasks ran. Main thread only.
size_t RunUntilIdle();

}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_TASK_QUEUE_H_
