// CrashDumpWriter: writes a minidump of this process into the crashes folder
// from a thread made in advance, for the crash handler.
#ifndef ORVELLA_SHELL_CRASH_DUMP_WRITER_H_
#define ORVELLA_SHELL_CRASH_DUMP_WRITER_H_

#include <windows.h>

#include <memory>
#include <string>

#include "util/win32_handle_win.h"

// Writes one minidump of this process (thread stacks, the module list and
// the exception; no heap) on request. Its thread is made when the writer is
// started, so that a crashed process needs to make nothing to write its dump
// and a crashed thread never walks its own stack. That thread loads
// dbghelp.dll from System32 when LoadHelperNow is called (once the window is
// on the screen: the load costs start-up several milliseconds) or, at the
// latest, for the first dump; a dump asked for while a crashed thread holds
// the loader's lock then waits for it, and its caller's time limit ends the
// wait. The dump is written as "NAME.dmp.partial" and renamed
// to "NAME.dmp" once whole; then the folder is cut to its newest ten dumps.
// Write may be called from any thread, once in the writer's life. Destroying
// the writer ends its thread, unless a dump was given up on (that thread is
// then left to the process's end).
class CrashDumpWriter {
 public:
  // What became of a request: the line to log, in UTF-8 with its line end.
  struct Outcome {
    bool written = false;
    std::string line;
  };

  // Null when the thread or its events cannot be made.
  static std::unique_ptr<CrashDumpWriter> Start();
  ~CrashDumpWriter();
  CrashDumpWriter(const CrashDumpWriter&) = delete;
  CrashDumpWriter& operator=(const CrashDumpWriter&) = delete;

  // Has the writer's thread load dbghelp.dll now instead of at the first
  // dump. Any thread; calls after the first do nothing.
  void LoadHelperNow();

  // Writes the dump of |exception|, raised on thread |thread_id|, and waits
  // for it at most |timeout_ms|; false when the writer gave up on it (the
  // dump not done in time), else true with the outcome in |*outcome|.
  // |exception| must stay valid until Write returns.
  bool Write(EXCEPTION_POINTERS* exception, DWORD thread_id, DWORD timeout_ms,
             Outcome* outcome);

 private:
  CrashDumpWriter() = default;
  static DWORD WINAPI ThreadMain(void* writer) noexcept;
  void Serve();

  orvella::ScopedKernelHandle request_;      // set by Write or the destructor
  orvella::ScopedKernelHandle done_;         // set by the thread after a dump
  orvella::ScopedKernelHandle load_helper_;  // set by LoadHelperNow
  orvella::ScopedKernelHandle thread_;
  // Written before request_ is set, read by the thread after it.
  bool stopping_ = false;
  EXCEPTION_POINTERS* exception_ = nullptr;
  DWORD thread_id_ = 0;
  // Written by the thread before done_ is set, read after it.
  Outcome outcome_;
  bool abandoned_ = false;  // the caller stopped waiting; its thread only
};

#endif  // ORVELLA_SHELL_CRASH_DUMP_WRITER_H_
