#include "embedding/internal/callback_guard.h"

#include <iostream>

namespace flutter {
namespace internal {

void ReportCallbackException(const char* what, const char* detail) noexcept {
  try {
    std::cerr << "Unhandled exception in " << what;
    if (detail != nullptr) std::cerr << ": " << detail;
    std::cerr << std::endl;
  } catch (...) {
    // Standard error is the last resort; nothing is left to report to.
  }
}

}  // namespace internal
}  // namespace flutter
