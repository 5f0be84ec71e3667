// firebase::Semaphore: a counting semaphore used to hand a result from one
// thread to another and to let a worker sleep until it has work or a
// deadline passes.
#ifndef ORVELLA_UTIL_SEMAPHORE_H_
#define ORVELLA_UTIL_SEMAPHORE_H_

#include <cstdint>
#include <memory>

namespace firebase {

// An unnamed counting semaphore with a maximum count of 2147483647. All
// operations may be called from any thread. Time-outs are milliseconds on a
// monotonic clock; kInfinite waits without a time-out. A semaphore that one
// thread waits on and another posts should be shared (shared_ptr) by both,
// so that a post after the waiter gave up still finds a live object.
class Semaphore {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
  static constexpr int32_t kMaxCount = 0x7FFFFFFF;

  explicit Semaphore(int32_t initial_count = 0);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds one to the count and wakes one waiter; a post at the maximum count
  // is ignored.
  void Post();
  // Blocks until the count is positive, then takes one unit.
  void Wait();
  // Takes one unit if the count is positive; true when it did.
  bool TryWait();
  // As Wait, giving up after |milliseconds|; true when a unit was taken.
  bool TimedWait(uint32_t milliseconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace firebase

#endif  // ORVELLA_UTIL_SEMAPHORE_H_
