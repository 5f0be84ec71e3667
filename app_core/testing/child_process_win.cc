#include "app_core/testing/child_process.h"

#include <string>

#include "util/win32_handle_win.h"

namespace firebase {
namespace testing {

ScopedChildProcess::ScopedChildProcess() {
  wchar_t program[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return;
  // Started suspended, the child never runs a line of the program.
  std::wstring command_line = L"\"" + std::wstring(program, length) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(program, &command_line[0], nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &process)) {
    return;
  }
  ::CloseHandle(process.hThread);
  handle_ = reinterpret_cast<intptr_t>(process.hProcess);
  id_ = process.dwProcessId;
}

ScopedChildProcess::~ScopedChildProcess() {
  End();
  if (handle_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void ScopedChildProcess::End() {
  if (!started() || ended_) return;
  ended_ = true;
  const HANDLE process = reinterpret_cast<HANDLE>(handle_);
  ::TerminateProcess(process, 1);
  // The handle stays open until destruction, so the id is not reused
  // meanwhile; the process object then reports its exit code.
  ::WaitForSingleObject(process, 30000);
}

}  // namespace testing
}  // namespace firebase
