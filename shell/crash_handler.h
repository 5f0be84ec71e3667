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
// included. Before it runs, or once it is gone, the crashed thread starts
// one itself: a process, whose start needs no thread of this one, and only
// the locks that this thread holds or takes without waiting. When it cannot
// start, the in-process CrashDumpWriter writes the dump, which a crash with
// the heap's or the loader's lock held leaves waiting. A crash waits for its
// dump at most five seconds, or the whole seconds (1 to 600) that
// ORVELLA_CRASH_DUMP_TIMEOUT gives, all told, and then gives it up: a crash
// never hangs the process. Nor does a crash of the handler's own work
// (after heap corruption, say): it ends the process at once with the first
// crash's code. Only the first crashing thread is served; any other waits
// for that end. An unhandled-exception filter set later (a plugin's crash
// reporter) takes over, as the last one set wins. The handler also keeps
// room at the end of each thread's stack for itself (ReserveStackForCrashes).
// Made and destroyed on the main thread, at most one at a time; the
// destructor waits for a crash being served to end the process, so the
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
  // Starts a watcher from the crashed thread, before |deadline|
  // (GetTickCount64's); null when it cannot start in time.
  CrashWatcher* StartWatcherAtCrash(ULONGLONG deadline) noexcept;
  // Ends the process after a crash inside the handler's own work, of
  // exception |code|, on the thread it serves: with the first crash's exit
  // code, and its line unless that was written.
  void EndAfterOwnCrash(DWORD code) noexcept;
  // Writes the crash's line (ReportGivenUp: the one for a dump given up on)
  // with the heap and the C run-time left alone (the crashed thread may hold
  // their locks).
  void ReportLine(const char* line, DWORD code) noexcept;
  void ReportGivenUp(CrashKind kind, DWORD code) noexcept;

  using LockLoaderFunction = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
  using UnlockLoaderFunction = LONG(NTAPI*)(ULONG, ULONG_PTR);

  const std::wstring app_id_;
  const std::wstring watcher_file_;
  std::wstring watcher_program_;  // its full path; empty when not known
  std::unique_ptr<CrashDumpWriter> writer_;
  std::unique_ptr<CrashWatcher> watcher_owner_;
  std::atomic<CrashWatcher*> watcher_{nullptr};  // set once it runs
  DWORD timeout_ms_ = 0;
  // Made in advance, one per CrashKind; the crash writes the codes into
  // them.
  std::string given_up_lines_[3];
  std::string handler_crashed_lines_[3];
  // ntdll's, found in advance; null when missing.
  LockLoaderFunction lock_loader_ = nullptr;
  UnlockLoaderFunction unlock_loader_ = nullptr;
  // The crash being served: written by Serve before its work.
  CrashKind crash_kind_ = CrashKind::kException;
  DWORD crash_code_ = 0;
  LPTOP_LEVEL_EXCEPTION_FILTER previous_filter_ = nullptr;
  void (*previous_terminate_)() = nullptr;
  void (*previous_abort_)(int) = nullptr;
};

#endif  // ORVELLA_SHELL_CRASH_HANDLER_H_
