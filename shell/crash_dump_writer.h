// CrashDumpWriter: writes a minidump of this process into the app's crashes
// folder from a thread of this process, for the crash handler until the
// crash watcher runs, or when it cannot.
#ifndef ORVELLA_SHELL_CRASH_DUMP_WRITER_H_
#define ORVELLA_SHELL_CRASH_DUMP_WRITER_H_

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "shell/crash_dump_file.h"
#include "util/win32_handle_win.h"

// Writes one minidump of this process (WriteCrashDump) on request, from a
// thread of its own, so that a crashed thread never walks its own stack.
// That thread is made, loads dbghelp.dll from System32 and finds the
// crashes folder when Prepare is called or else by the first dump. Being in
// the crashed process, it cannot serve every crash: one whose thread holds
// the process heap's lock or the loader's lock leaves it waiting (a thread
// made then is made, but cannot start: its start in the system needs both
// locks), and the caller's time limit ends the wait (the crash watcher,
// another process, serves those). Prepare and Write may be called from any
// thread, Write once in the writer's life. Destroying the writer ends its
// thread, unless a dump was given up on (that thread is then left to the
// process's end).
class CrashDumpWriter {
 public:
  // Null when the writer's events cannot be made.
  static std::unique_ptr<CrashDumpWriter> Start(std::wstring app_id);
  ~CrashDumpWriter();
  CrashDumpWriter(const CrashDumpWriter&) = delete;
  CrashDumpWriter& operator=(const CrashDumpWriter&) = delete;

  // Makes the writer's thread now instead of at the first dump. Calls after
  // the first do nothing.
  void Prepare();

  // Writes the dump of |target| (this process's; |target.exception_pointers|
  // must stay valid until Write returns) and waits for it at most
  // |timeout_ms|: false when the writer gave up on it (the dump not done in
  // time), else true with the outcome in |*outcome| (which says so when the
  // thread cannot be made).
  bool Write(const CrashDumpTarget& target, DWORD timeout_ms,
             CrashDumpOutcome* outcome);

 private:
  explicit CrashDumpWriter(std::wstring app_id);
  static DWORD WINAPI ThreadMain(void* writer) noexcept;
  void Serve();
  // Makes the thread unless an earlier call made it or tried to: false when
  // there is no thread (this call or an earlier one failed to make it, or
  // an earlier one still makes it after |wait_ms|).
  bool StartThread(DWORD wait_ms);

  const std::wstring app_id_;
  orvella::ScopedKernelHandle request_;      // set by Write or the destructor
  orvella::ScopedKernelHandle done_;         // set by the thread after a dump
  std::atomic<bool> thread_claimed_{false};  // the first StartThread's
  std::atomic<bool> thread_made_{false};     // set once thread_ is valid
  std::atomic<bool> thread_failed_{false};   // set when making it failed
  orvella::ScopedKernelHandle thread_;       // written by that call only
  // Written before request_ is set, read by the thread after it.
  bool stopping_ = false;
  CrashDumpTarget target_;
  // Written by the thread before done_ is set, read after it.
  CrashDumpOutcome outcome_;
  bool abandoned_ = false;  // the caller stopped waiting; its thread only
};

#endif  // ORVELLA_SHELL_CRASH_DUMP_WRITER_H_
