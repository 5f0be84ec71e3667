// CrashHandler: turns a crash of the host into a crash dump in the app's
// crashes folder, a line naming it and an exit with the crash's code.
#ifndef ORVELLA_SHELL_CRASH_HANDLER_H_
#define ORVELLA_SHELL_CRASH_HANDLER_H_

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "shell/crash_dump_file.h"
#include "shell/crash_dump_writer.h"
#include "shell/crash_watcher.h"

// While it lives, the process's handler of fatal ends: an exception that
// nothing handles (on any thread; a stack overflow included, where the
// system lets the handler run), std::terminate (an uncaught C++ exception)
// and abort(). Each has a dump written, one line naming the dump, or saying
// why there is none, goes to the standard error stream and the debugger,
// and the process ends with the exception's code (3 after std::terminate or
// abort, as the C run-time ends them).
//
// The dump is written by the crash watcher, a process of its own started by
// StartWatcher (once the window is shown, so that start-up does not pay for
// it), which serves any crash, one with the heap's or the loader's lock held
// included; before it runs, or when it cannot be started, by the in-process
// CrashDumpWriter. A crash waits for its dump at most five seconds, or the
// whole seconds (1 to 600) that ORVELLA_CRASH_DUMP_TIMEOUT gives, and then
// gives it up: a crash never hangs the process. Only the first crashing
// thread is served; any other waits for that end. An unhandled-exception
// filter set later (a plugin's crash reporter) takes over, as the last one
// set wins. Made and destroyed on the main thread, at most one at a time;
// the destructor waits for a crash being served to end the process, so the
// handler is never used after it.
class CrashHandler {
 public:
  // Installs the handler for the app |app_id| (the crashes folder and the
  // dumps' names follow it), with the watcher program |watcher_file| beside
  // the executable; null, and crashes go to the system as before, when the
  // environment variable ORVELLA_CRASH_DUMPS is "0" or the in-process writer
  // cannot start.
  static std::unique_ptr<CrashHandler> InstallUnlessDisabled(
      const std::wstring& app_id, const std::wstring& watcher_file);
  // Stops the watcher and puts back the handlers it replaced, each when its
  // own is still the one set.
  ~CrashHandler();

  // Starts the crash watcher; when it cannot start, says why on the standard
  // error stream and readies the in-process writer instead (see
  // CrashDumpWriter::Prepare). Meant for when start-up is over; the thread
  // that made the handler, once.
  void StartWatcher();

  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

 private:
  CrashHandler(std::wstring app_id, std::wstring watcher_file,
               std::unique_ptr<CrashDumpWriter> writer);
  static LONG WINAPI Filter(EXCEPTION_POINTERS* exception) noexcept;
  static void OnTerminate() noexcept;
  static void OnAbortSignal(int) noexcept;
  // Serves the first crash and ends the process with |exit_code|; returns
  // only when the handler is gone.
  static void Serve(EXCEPTION_POINTERS* exception, CrashKind kind,
                    UINT exit_code) noexcept;
  // The same for a crash that is no exception (std::terminate, abort): its
  // dump records this thread's state as the exception kAbortExceptionCode.
  static void ServeHere(CrashKind kind) noexcept;
  void WriteAndReport(EXCEPTION_POINTERS* exception, CrashKind kind) noexcept;
  // Writes the line for a dump given up on, with the heap and the C
  // run-time left alone (the crashed thread may hold their locks).
  void ReportGivenUp(CrashKind kind, DWORD code) noexcept;

  const std::wstring app_id_;
  const std::wstring watcher_file_;
  std::unique_ptr<CrashDumpWriter> writer_;
  std::unique_ptr<CrashWatcher> watcher_owner_;
  std::atomic<CrashWatcher*> watcher_{nullptr};  // set once it runs
  DWORD timeout_ms_ = 0;
  // Made in advance, one per CrashKind; the crash writes the code into it.
  std::string given_up_lines_[3];
  LPTOP_LEVEL_EXCEPTION_FILTER previous_filter_ = nullptr;
  void (*previous_terminate_)() = nullptr;
  void (*previous_abort_)(int) = nullptr;
};

#endif  // ORVELLA_SHELL_CRASH_HANDLER_H_
