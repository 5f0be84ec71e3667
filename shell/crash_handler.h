// CrashHandler: turns a crash of the host into a crash dump in the user's
// crashes folder, a line naming it and an exit with the exception's code.
#ifndef ORVELLA_SHELL_CRASH_HANDLER_H_
#define ORVELLA_SHELL_CRASH_HANDLER_H_

#include <windows.h>

#include <memory>
#include <string>

#include "shell/crash_dump_writer.h"

// While it lives, the process's unhandled-exception filter: an exception
// that nothing handles has its CrashDumpWriter write a dump, one line naming
// the dump, or saying why there is none, goes to the standard error stream
// and the debugger, and the process ends with the exception's code. The
// crash waits for the dump at most five seconds, or the whole seconds (1 to
// 600) that the environment variable ORVELLA_CRASH_DUMP_TIMEOUT gives, and
// then gives it up: a crash never hangs the process. Only the first crashing
// thread is served; any other waits for that end. A filter set later (a
// plugin's crash reporter) takes over, as the last one set wins. Made and
// destroyed on the main thread, at most one at a time; the filter runs on
// the crashing thread.
class CrashHandler {
 public:
  // Installs the handler, unless the environment variable
  // ORVELLA_CRASH_DUMPS is "0" or the writer cannot start: null then, and
  // crashes go to the system as before.
  static std::unique_ptr<CrashHandler> InstallUnlessDisabled();
  // Puts back the filter it replaced, when its own is still the one set.
  ~CrashHandler();
  // Readies the dump writer for a crash now (see CrashDumpWriter::Prepare);
  // meant for when start-up is over. Any thread.
  void PrepareDumpWriter();

  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

 private:
  explicit CrashHandler(std::unique_ptr<CrashDumpWriter> writer);
  static LONG WINAPI Filter(EXCEPTION_POINTERS* exception) noexcept;
  // Writes the line for a dump given up on, with the heap and the C
  // run-time left alone (the crashed thread may hold their locks).
  void ReportGivenUp(DWORD code) noexcept;

  std::unique_ptr<CrashDumpWriter> writer_;
  DWORD timeout_ms_ = 0;
  // Made in advance; the crash writes the exception's code into it.
  std::string given_up_line_;
  LPTOP_LEVEL_EXCEPTION_FILTER previous_ = nullptr;
};

#endif  // ORVELLA_SHELL_CRASH_HANDLER_H_
