// TaskScheduler next to a minimal worker built on std::mutex,
// std::condition_variable and a priority queue, measured in the same run:
// the latency from ScheduleTask (delay 0) to the start of the task, one task
// at a time, and the throughput of many tasks scheduled at once. Each figure
// is printed with its ratio to the minimal worker's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "async/scheduler.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLatencyTasks = 10000;
constexpr int kThroughputTasks = 100000;

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          Clock::now().time_since_epoch())
          .count());
}

// The reference: one worker, a heap ordered by due time and id, a condition
// variable to sleep on.
class MinimalWorker {
 public:
  MinimalWorker() : thread_([this] { Loop(); }) {}
  ~MinimalWorker() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void Schedule(std::function<void()> task, uint64_t delay_ms) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push(Item{NowMs() + delay_ms, ++next_id_, std::move(task)});
    }
    wake_.notify_one();
  }

 private:
  struct Item {
    uint64_t due;
    uint64_t id;
    std::function<void()> task;
  };
  struct RunsLater {
    bool operator()(const Item& a, const Item& b) const {
      return a.due != b.due ? a.due > b.due : a.id > b.id;
    }
  };

  void Loop() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
      if (queue_.empty()) {
        wake_.wait(hold);
        continue;
      }
      const uint64_t now = NowMs();
      if (queue_.top().due > now) {
        wake_.wait_for(hold, std::chrono::milliseconds(queue_.top().due - now));
        continue;
      }
      std::function<void()> task =
          std::move(const_cast<Item&>(queue_.top()).task);
      queue_.pop();
      hold.unlock();
      task();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::priority_queue<Item, std::vector<Item>, RunsLater> queue_;
  uint64_t next_id_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

using ScheduleFn = std::function<void(std::function<void()>)>;

// Microseconds from scheduling a task to its start, on an idle worker.
double OneLatencyUs(const ScheduleFn& schedule) {
  std::atomic<int64_t> started_ns{0};
  const Clock::time_point scheduled = Clock::now();
  schedule([&started_ns] {
    started_ns.store(Clock::now().time_since_epoch().count(),
                     std::memory_order_release);
  });
  int64_t started;
  while ((started = started_ns.load(std::memory_order_acquire)) == 0) {
    std::this_thread::yield();
  }
  return std::chrono::duration<double, std::micro>(Clock::duration(started) -
                                                   scheduled.time_since_epoch())
      .count();
}

double Percentile(std::vector<double> values, int percent) {
  std::sort(values.begin(), values.end());
  return values[values.size() * percent / 100];
}

// Seconds from the first schedule to the end of the last of many tasks
// scheduled at once.
double ThroughputSeconds(const ScheduleFn& schedule) {
  std::atomic<int> done{0};
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kThroughputTasks; ++i) {
    schedule([&done] { done.fetch_add(1, std::memory_order_release); });
  }
  while (done.load(std::memory_order_acquire) < kThroughputTasks) {
    std::this_thread::yield();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The two workers are measured alternately, task by task or round by round,
// so that other load on the machine falls on both alike.
void BM_LatencyToTaskStart(benchmark::State& state) {
  for (auto _ : state) {
    firebase::scheduler::TaskScheduler scheduler;
    MinimalWorker reference;
    const ScheduleFn on_scheduler = [&](std::function<void()> task) {
      scheduler.ScheduleTask(std::move(task), 0, 0);
    };
    const ScheduleFn on_reference = [&](std::function<void()> task) {
      reference.Schedule(std::move(task), 0);
    };
    std::vector<double> scheduler_us, reference_us;
    scheduler_us.reserve(kLatencyTasks);
    reference_us.reserve(kLatencyTasks);
    for (int i = 0; i < kLatencyTasks; ++i) {
      scheduler_us.push_back(OneLatencyUs(on_scheduler));
      reference_us.push_back(OneLatencyUs(on_reference));
    }
    const double scheduler_median = Percentile(scheduler_us, 50);
    const double reference_median = Percentile(reference_us, 50);
    const double scheduler_p99 = Percentile(scheduler_us, 99);
    const double reference_p99 = Percentile(reference_us, 99);
    state.counters["scheduler_median_us"] = scheduler_median;
    state.counters["reference_median_us"] = reference_median;
    state.counters["median_ratio"] = scheduler_median / reference_median;
    state.counters["scheduler_p99_us"] = scheduler_p99;
    state.counters["reference_p99_us"] = reference_p99;
    state.counters["p99_ratio"] = scheduler_p99 / reference_p99;
  }
}
BENCHMARK(BM_LatencyToTaskStart)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ThroughputOfTasksScheduledAtOnce(benchmark::State& state) {
  constexpr int kRounds = 5;
  for (auto _ : state) {
    std::vector<double> scheduler_s, reference_s;
    for (int round = 0; round < kRounds; ++round) {
      {
        firebase::scheduler::TaskScheduler scheduler;
        scheduler_s.push_back(
            ThroughputSeconds([&](std::function<void()> task) {
              scheduler.ScheduleTask(std::move(task), 0, 0);
            }));
      }
      {
        MinimalWorker reference;
        reference_s.push_back(
            ThroughputSeconds([&](std::function<void()> task) {
              reference.Schedule(std::move(task), 0);
            }));
      }
    }
    const double scheduler_median = Percentile(scheduler_s, 50);
    const double reference_median = Percentile(reference_s, 50);
    state.counters["scheduler_tasks_per_s"] =
        kThroughputTasks / scheduler_median;
    state.counters["reference_tasks_per_s"] =
        kThroughputTasks / reference_median;
    // Above 1: the scheduler takes that many times as long.
    state.counters["time_ratio"] = scheduler_median / reference_median;
  }
}
BENCHMARK(BM_ThroughputOfTasksScheduledAtOnce)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
