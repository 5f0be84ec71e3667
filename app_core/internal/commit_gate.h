// CommitGate: the hand-off between a caller that waits a bounded time for work
// running on another thread and that work's point of no return, so that a
// caller that has given up never leaves behind a change it did not see.
#ifndef ORVELLA_APP_CORE_INTERNAL_COMMIT_GATE_H_
#define ORVELLA_APP_CORE_INTERNAL_COMMIT_GATE_H_

#include <functional>

#include "util/mutex.h"

namespace firebase {
namespace internal {

// Shared (through a shared_ptr) by one waiting caller and one worker. The
// worker runs its irreversible step through Commit; the caller that stops
// waiting calls Abandon. Exactly one of the two wins: either a step committed
// while the caller still waited (Abandon then returns false and the caller
// must collect the work's outcome), or the caller gave up first and no step
// runs afterwards. The step runs under the gate's lock, so Abandon may block
// for the length of one step: keep it short (one rename, not a retry loop).
// Any thread.
class CommitGate {
 public:
  CommitGate() : mutex_(MutexMode::NonRecursive) {}
  CommitGate(const CommitGate&) = delete;
  CommitGate& operator=(const CommitGate&) = delete;

  // Worker: runs |step| unless the caller has given up and returns its
  // result; a step that returns true commits the gate. False without running
  // |step| once the caller has given up.
  bool Commit(const std::function<bool()>& step);

  // Worker: whether the caller has given up; once true it stays true.
  bool IsAbandoned();

  // Whether a step has committed; once true it stays true.
  bool IsCommitted();

  // Caller: gives up unless a step has committed. True when it gave up (no
  // step runs from now on); false when the work committed first.
  bool Abandon();

 private:
  Mutex mutex_;
  bool abandoned_ = false;  // guarded by mutex_
  bool committed_ = false;  // guarded by mutex_
};

}  // namespace internal
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_INTERNAL_COMMIT_GATE_H_
