/*
 * Turns the outcome of one task into a bool, so that its caller needs no try block of its own.
 */
#include "async/internal/guarded_invoke.h"

#include <exception>

#include "util/log.h"

namespace firebase {
namespace callback {
namespace internal {

bool GuardedInvoke(Callback& task, const char* what_runs) {
  try {
    task.Invoke();
    return true;
  } catch (const std::exception& failure) {
    LogAtError("%s raised an exception: %s", what_runs, failure.what());
  } catch (...) {
    // A thrown value not derived from std::exception has no what() to print.
    LogAtError("%s raised an exception: %s", what_runs, "unknown exception");
  }
  return false;
}

}  // namespace internal
}  // namespace callback
}  // namespace firebase
