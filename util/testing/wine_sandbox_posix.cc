/*
 * Answers false to every caller, with a fixed reason, without looking at the system.
 */
#include "util/testing/wine_sandbox.h"

namespace firebase {
namespace testing {

bool InPrivateWinePrefix(std::string* reason) {
  *reason = std::string("not a Windows program under Wine") + kSandboxRule;
  return false;
}

}  // namespace testing
}  // namespace firebase
