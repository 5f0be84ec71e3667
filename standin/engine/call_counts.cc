/*
 * Keeps one process-wide set of call counters behind a single mutex, so that an increment, a copy
 * or a reset never mixes with another thread's.
 */
#include "standin/engine/call_counts.h"

#include <mutex>

namespace standin {
namespace {

std::mutex& CountsLock() {
  // Never deleted, so the lock outlasts static destruction at exit.
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

StandinCallCounts& Counts() {  // guarded by CountsLock()
  static StandinCallCounts counts = {};
  return counts;
}

}  // namespace

void Count(uint64_t StandinCallCounts::*field) {
  std::lock_guard<std::mutex> hold(CountsLock());
  ++(Counts().*field);
}

StandinCallCounts CallCountsSnapshot() {
  std::lock_guard<std::mutex> hold(CountsLock());
  return Counts();
}

void ResetCallCounts() {
  std::lock_guard<std::mutex> hold(CountsLock());
  Counts() = StandinCallCounts{};
}

}  // namespace standin
