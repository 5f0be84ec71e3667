// Process liveness on POSIX: kill with signal 0 checks for the process
// without sending anything.
#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>

#include "app_core/internal/process_liveness.h"

namespace firebase {
namespace internal {

ProcessState ProbeProcess(uint32_t pid) {
  // 0 and values past the pid_t range would address process groups.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) {
    return ProcessState::kUnknown;
  }
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return ProcessState::kRunning;
  switch (errno) {
    case ESRCH:
      return ProcessState::kEnded;
    case EPERM:  // it exists, but belongs to someone else
      return ProcessState::kRunning;
    default:
      return ProcessState::kUnknown;
  }
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace internal
}  // namespace firebase
