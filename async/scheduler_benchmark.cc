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

struct LatencyFigures {
  double median_us;
  double p99_us;
};

// |schedule| runs a task on the worker under test.
LatencyFigures MeasureLatency(
    const std::function<void(std::function<void()>)>& schedule) {
  std::vector<double> latencies;
  latencies.reserve(kLatencyTasks);
  std::atomic<int64_t> started_ns{0};
  for (int i = 0; i < kLatencyTasks; ++i) {
    started_ns.store(0, std::memory_order_relaxed);
    const Clock::time_point scheduled = Clock::now();
    schedule([&started_ns] {
      started_ns.store(Clock::now().time_since_epoch().count(),
                       std::memory_order_release);
    });
    int64_t started;
    while ((started = started_ns.load(std::memory_order_acquire)) == 0) {
      std::this_thread::yield();
    }
    latencies.push_back(
        std::chrono::duration<double, std::micro>(Clock::duration(started) -
                                                  scheduled.time_since_epoch())
            .count());
  }
  std::sort(latencies.begin(), latencies.end());
  return {latencies[latencies.size() / 2],
          latencies[latencies.size() * 99 / 100]};
}

// Seconds from the first ScheduleTask to the end of the last of |count|
// tasks scheduled at once.
double MeasureThroughput(
    const std::function<void(std::function<void()>)>& schedule) {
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

void BM_LatencyToTaskStart(benchmark::State& state) {
  for (auto _ : state) {
    LatencyFigures scheduler_figures, reference_figures;
    {
      firebase::scheduler::TaskScheduler scheduler;
      scheduler_figures = MeasureLatency([&](std::function<void()> task) {
        scheduler.ScheduleTask(std::move(task), 0, 0);
      });
    }
    {
      MinimalWorker reference;
      reference_figures = MeasureLatency([&](std::function<void()> task) {
        reference.Schedule(std::move(task), 0);
      });
    }
    state.counters["scheduler_median_us"] = scheduler_figures.median_us;
    state.counters["reference_median_us"] = reference_figures.median_us;
    state.counters["median_ratio"] =
        scheduler_figures.median_us / reference_figures.median_us;
    state.counters["scheduler_p99_us"] = scheduler_figures.p99_us;
    state.counters["reference_p99_us"] = reference_figures.p99_us;
    state.counters["p99_ratio"] =
        scheduler_figures.p99_us / reference_figures.p99_us;
  }
}
BENCHMARK(BM_LatencyToTaskStart)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ThroughputOfTasksScheduledAtOnce(benchmark::State& state) {
  for (auto _ : state) {
    double scheduler_seconds, reference_seconds;
    {
      firebase::scheduler::TaskScheduler scheduler;
      scheduler_seconds = MeasureThroughput([&](std::function<void()> task) {
        scheduler.ScheduleTask(std::move(task), 0, 0);
      });
    }
    {
      MinimalWorker reference;
      reference_seconds = MeasureThroughput([&](std::function<void()> task) {
        reference.Schedule(std::move(task), 0);
      });
    }
    state.counters["scheduler_tasks_per_s"] =
        kThroughputTasks / scheduler_seconds;
    state.counters["reference_tasks_per_s"] =
        kThroughputTasks / reference_seconds;
    // Above 1: the scheduler takes that many times as long.
    state.counters["time_ratio"] = scheduler_seconds / reference_seconds;
  }
}
BENCHMARK(BM_ThroughputOfTasksScheduledAtOnce)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
