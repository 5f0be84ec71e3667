// The logging fast path next to an uncontended lock/unlock pair measured in
// the same run. Goal: a dropped message costs no more than about two pairs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"
#include "util/mutex.h"

namespace {

// Discards the message, so that the delivery benchmark measures locking and formatting, not
// console output.
void NullSink(firebase::LogSeverity, const char*, void*) {}

void BM_UncontendedLockUnlockPair(benchmark::State& state) {
  firebase::Mutex mutex(firebase::MutexMode::Recursive);
  for (auto _ : state) {
    mutex.Acquire();
    mutex.Release();
  }
}
BENCHMARK(BM_UncontendedLockUnlockPair);

void BM_StdMutexLockUnlockPair(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    // Makes the compiler treat memory as touched while the lock is held, so the critical section
    // is not seen as empty.
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutexLockUnlockPair);

// Debug (1) is below info (2), so LogAtV returns at its first threshold check, before taking the
// lock or formatting.
void BM_MessageBelowThreshold(benchmark::State& state) {
  firebase::SetLogThreshold(firebase::kSeverityInfo);
  for (auto _ : state) firebase::LogAtDebug("dropped %d", 1);
}
BENCHMARK(BM_MessageBelowThreshold);

// Info equals the threshold of kSeverityInfo and passes, so each iteration takes the log lock,
// formats into the shared buffer and calls the sink.
void BM_MessageToNullSink(benchmark::State& state) {
  firebase::InstallLogSink(NullSink, nullptr);
  for (auto _ : state) firebase::LogAtInfo("delivered %d", 1);
  // Null puts StandardLogSink back for whatever logs next.
  firebase::InstallLogSink(nullptr, nullptr);
}
BENCHMARK(BM_MessageToNullSink);

// Prints the usual table and keeps each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // The adjusted time is per iteration, in the benchmark's time unit; these benchmarks keep
      // the default, nanoseconds. A name reported again overwrites its earlier value.
      nanoseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  // Gives 0 for a benchmark that did not run, which main uses to detect missing references.
  double Get(const std::string& name) const {
    auto it = nanoseconds_.find(name);
    return it == nanoseconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double mutex_pair = reporter.Get("BM_UncontendedLockUnlockPair");
  const double std_pair = reporter.Get("BM_StdMutexLockUnlockPair");
  // A command-line filter may leave out a reference; without both there is nothing to divide by,
  // so only the usual table is printed.
  if (mutex_pair <= 0 || std_pair <= 0) return 0;
  std::printf(
      "\nreferences: firebase::Mutex pair %.1f ns, std::mutex pair "
      "%.1f ns\n",
      mutex_pair, std_pair);
  for (const char* name :
       {"BM_MessageBelowThreshold", "BM_MessageToNullSink"}) {
    const double ns = reporter.Get(name);
    std::printf(
        "%-26s %7.1f ns/call  %5.2fx Mutex pair  %5.2fx std::mutex pair\n",
        name, ns, ns / mutex_pair, ns / std_pair);
  }
  // The goal is measured against std::mutex, not firebase::Mutex: with a 20 ns pair, a dropped
  // message of 30 ns shows as 1.50x and meets the 40 ns limit. The exit code is 0 either way.
  const double dropped = reporter.Get("BM_MessageBelowThreshold");
  std::printf("goal: dropped message <= about 2 std::mutex pairs: %s\n",
              dropped <= 2.0 * std_pair ? "met" : "NOT met");
  return 0;
}
