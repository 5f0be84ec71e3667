/*
 * Carries work from any thread to the main thread through one locked queue. Post wakes the main
 * thread, RunPending drains a batch, and RunUntilIdle repeats that together with window messages.
 */
#include "standin/engine/task_queue.h"

#include <utility>

#include "standin/engine/platform.h"

namespace standin {

MainThreadQueue& MainThreadQueue::Instance() {
  static MainThreadQueue* const instance = new MainThreadQueue();
  return *instance;
}

void MainThreadQueue::AttachToCurrentThread() {
  platform::AttachMainThread();
  std::lock_guard<std::mutex> hold(mutex_);
  // Tasks may have been posted before the attach, so wake the thread for them now.
  if (!tasks_.empty()) platform::WakeMainThread();
}

void MainThreadQueue::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(mutex_);
  tasks_.push_back(std::move(task));
  // One wake-up covers everything queued until the queue is next drained.
  if (tasks_.size() == 1) platform::WakeMainThread();
}

void MainThreadQueue::RunPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Taking the batch under the lock and running it outside lets a task call Post without
    // deadlock.
    batch.swap(tasks_);
    tasks_run_ += batch.size();
  }
  for (auto& task : batch) task();
}

size_t MainThreadQueue::tasks_run() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return tasks_run_;
}

size_t RunUntilIdle() {
  constexpr int kMaxRounds = 1000;
  MainThreadQueue& queue = MainThreadQueue::Instance();
  const size_t ran_before = queue.tasks_run();
  for (int round = 0; round < kMaxRounds; ++round) {
    // Read before dispatching, so tasks run by a window message also count as progress.
    const size_t ran_so_far = queue.tasks_run();
    bool dispatched = platform::DispatchWindowMessages();
    queue.RunPending();
    if (!dispatched && queue.tasks_run() == ran_so_far) break;
  }
  return queue.tasks_run() - ran_before;
}

}  // namespace standin
