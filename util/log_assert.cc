/*
 * Turns failed conditions into log messages and hands the truth value back, so the caller can take
 * its failure path when the installed sink returns.
 */
#include "util/log_assert.h"

#include <cstdarg>

namespace firebase {
namespace internal {

bool CheckCondition(bool condition, const char* condition_text) {
  // Passed as an argument, not as the format, because condition text may contain a percent sign,
  // as in n % 2 == 0.
  if (!condition) LogAtAssert("%s", condition_text);
  return condition;
}

bool CheckConditionWithMessage(bool condition, const char* condition_text,
                               const char* format, ...) {
  if (condition) return true;
  // The condition goes out first, at error level, since the default sink aborts on the
  // assert-level message that follows.
  LogAtError("%s", condition_text);
  va_list args;
  va_start(args, format);
  LogAtV(kSeverityAssert, format, args);
  va_end(args);
  return false;
}

}  // namespace internal
}  // namespace firebase
