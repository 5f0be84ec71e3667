// Process liveness on Win32: a process object that can be opened and has no
// exit code yet is running.
#include "app_core/internal/process_liveness.h"
#include "util/win32_handle_win.h"

namespace firebase {
namespace internal {

ProcessState ProbeProcess(uint32_t pid) {
  orvella::ScopedKernelHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.IsValid()) {
    switch (::GetLastError()) {
      case ERROR_INVALID_PARAMETER:  // no process has this id
        return ProcessState::kEnded;
      case ERROR_ACCESS_DENIED:  // it exists, but belongs to someone else
        return ProcessState::kRunning;
      default:
        return ProcessState::kUnknown;
    }
  }
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.Get(), &exit_code)) {
    return ProcessState::kUnknown;
  }
  // A process that ended with the code STILL_ACTIVE cannot be told from a
  // running one; it counts as running, which keeps its files.
  return exit_code == STILL_ACTIVE ? ProcessState::kRunning
                                   : ProcessState::kEnded;
}

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace internal
}  // namespace firebase
