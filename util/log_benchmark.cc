// The logging fast path next to an uncontended lock/unlock pair measured in
// the same run: a dropped message should cost about two such pairs.
#include <benchmark/benchmark.h>

#include "util/log.h"
#include "util/mutex.h"

namespace {

void NullSink(firebase::LogSeverity, const char*, void*) {}

void BM_UncontendedLockUnlockPair(benchmark::State& state) {
  firebase::Mutex mutex(firebase::MutexMode::Recursive);
  for (auto _ : state) {
    mutex.Acquire();
    mutex.Release();
  }
}
BENCHMARK(BM_UncontendedLockUnlockPair);

void BM_MessageBelowThreshold(benchmark::State& state) {
  firebase::SetLogThreshold(firebase::kSeverityInfo);
  for (auto _ : state) firebase::LogAtDebug("dropped %d", 1);
}
BENCHMARK(BM_MessageBelowThreshold);

void BM_MessageToNullSink(benchmark::State& state) {
  firebase::InstallLogSink(NullSink, nullptr);
  for (auto _ : state) firebase::LogAtInfo("delivered %d", 1);
  firebase::InstallLogSink(nullptr, nullptr);
}
BENCHMARK(BM_MessageToNullSink);

}  // namespace

BENCHMARK_MAIN();
