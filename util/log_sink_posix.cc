#include <cstdio>

#include "util/internal/debugger_output.h"

namespace firebase {
namespace internal {

// There is no debugger channel on POSIX; standard error stands in for it.
void WriteToDebugger(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace internal
}  // namespace firebase
