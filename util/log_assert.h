// Assertion reports of the Firebase app runtime. A failed condition is
// reported through logging and the caller then takes its failure path; under
// the default log sink the report ends the process.
#ifndef ORVELLA_UTIL_LOG_ASSERT_H_
#define ORVELLA_UTIL_LOG_ASSERT_H_

#include "util/log.h"

namespace firebase {
namespace internal {

// Reports |condition_text| at assert level when |condition| is false.
// Returns |condition|.
bool CheckCondition(bool condition, const char* condition_text);

// Reports |condition_text| at error level, then the formatted message at
// assert level, when |condition| is false. Returns |condition|.
bool CheckConditionWithMessage(bool condition, const char* condition_text,
                               const char* format, ...);

}  // namespace internal
}  // namespace firebase

// Evaluate to the condition's truth, reporting it when it fails:
//   if (!FIREBASE_CHECK(app != nullptr)) return nullptr;
//   if (!FIREBASE_CHECK_MESSAGE(ok, "Failed to load: %s.", why)) return false;
#define FIREBASE_CHECK(condition) \
  ::firebase::internal::CheckCondition(static_cast<bool>(condition), #condition)
#define FIREBASE_CHECK_MESSAGE(condition, ...)     \
  ::firebase::internal::CheckConditionWithMessage( \
      static_cast<bool>(condition), #condition, __VA_ARGS__)

#endif  // ORVELLA_UTIL_LOG_ASSERT_H_
