// RunCallback: runs host code that the engine calls through its C interface,
// which no exception may cross. Internal to the embedding library.
#ifndef ORVELLA_EMBEDDING_INTERNAL_CALLBACK_GUARD_H_
#define ORVELLA_EMBEDDING_INTERNAL_CALLBACK_GUARD_H_

#include <exception>

namespace flutter {
namespace internal {

// Writes "Unhandled exception in |what|" (with |detail| when given) to
// standard error as one line.
void ReportCallbackException(const char* what, const char* detail) noexcept;

// Runs |function|; an exception it throws is reported and goes no further.
template <typename Function>
void RunCallback(const char* what, Function&& function) noexcept {
  try {
    function();
  } catch (const std::exception& error) {
    ReportCallbackException(what, error.what());
  } catch (...) {
    ReportCallbackException(what, nullptr);
  }
}

}  // namespace internal
}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_INTERNAL_CALLBACK_GUARD_H_
