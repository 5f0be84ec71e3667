// Runs a task so that no exception escapes: whatever it throws is reported
// through logging at error level and the caller goes on.
#ifndef ORVELLA_ASYNC_INTERNAL_GUARDED_INVOKE_H_
#define ORVELLA_ASYNC_INTERNAL_GUARDED_INVOKE_H_

#include "async/callback.h"

namespace firebase {
namespace callback {
namespace internal {

// Invokes |task|; on an exception logs "<what_runs> raised an exception:
// <description>" at error level. Returns false when the task threw.
bool GuardedInvoke(Callback& task, const char* what_runs);

}  // namespace internal
}  // namespace callback
}  // namespace firebase

#endif  // ORVELLA_ASYNC_INTERNAL_GUARDED_INVOKE_H_
