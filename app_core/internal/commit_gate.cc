/*
 * One mutex guards both flags across each check and change, so at most one is ever set.
 */
#include "app_core/internal/commit_gate.h"

namespace firebase {
namespace internal {

bool CommitGate::Commit(const std::function<bool()>& step) {
  ScopedMutexHold hold(mutex_);
  // A failed step sets neither flag, so the worker may try again; the step must not call this
  // gate, whose mutex is non-recursive.
  if (abandoned_ || !step()) return false;
  committed_ = true;
  return true;
}

bool CommitGate::IsAbandoned() {
  ScopedMutexHold hold(mutex_);
  return abandoned_;
}

bool CommitGate::IsCommitted() {
  ScopedMutexHold hold(mutex_);
  return committed_;
}

bool CommitGate::Abandon() {
  ScopedMutexHold hold(mutex_);
  if (!committed_) abandoned_ = true;
  return abandoned_;
}

}  // namespace internal
}  // namespace firebase
