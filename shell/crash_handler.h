// CrashHandler: turns a crash of the host into a crash dump in the user's
// crashes folder, a line naming it and an exit with the exception's code.
#ifndef ORVELLA_SHELL_CRASH_HANDLER_H_
#define ORVELLA_SHELL_CRASH_HANDLER_H_

#include <windows.h>

#include <memory>

#include "shell/crash_dump_writer.h"

// How long a crashed process waits for its dump before it gives up on it.
inline constexpr DWORD kCrashDumpTimeoutMs = 5000;

// While it lives, the process's unhandled-exception filter: an exception
// that nothing handles has its CrashDumpWriter write a dump (waiting at most
// kCrashDumpTimeoutMs for it, so a crash never hangs the process), one line
// naming the dump, or saying why there is none, goes to the standard error
// stream and the debugger, and the process ends with the exception's code.
// Only the first crashing thread is served; any other waits for that end. A
// filter set later (a plugin's crash reporter) takes over, as the last one
// set wins. Made and destroyed on the main thread, at most one at a time;
// the filter runs on the crashing thread.
class CrashHandler {
 public:
  // Installs the handler, unless the environment variable
  // ORVELLA_CRASH_DUMPS is "0" or the writer cannot start: null then, and
  // crashes go to the system as before.
  static std::unique_ptr<CrashHandler> InstallUnlessDisabled();
  // Puts back the filter it replaced, when its own is still the one set.
  ~CrashHandler();
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

 private:
  explicit CrashHandler(std::unique_ptr<CrashDumpWriter> writer);
  static LONG WINAPI Filter(EXCEPTION_POINTERS* exception) noexcept;

  std::unique_ptr<CrashDumpWriter> writer_;
  LPTOP_LEVEL_EXCEPTION_FILTER previous_ = nullptr;
};

#endif  // ORVELLA_SHELL_CRASH_HANDLER_H_
