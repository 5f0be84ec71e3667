// CrashDumpWriter: writes a minidump of this process into the crashes folder
// from a thread made in advance, for the crash handler.
#ifndef ORVELLA_SHELL_CRASH_DUMP_WRITER_H_
#define ORVELLA_SHELL_CRASH_DUMP_WRITER_H_

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "util/win32_handle_win.h"

// Writes one minidump of this process (thread stacks, the module list and
// the exception; no heap) on request, from a thread of its own, so that a
// crashed thread never walks its own stack. That thread is made, and loads
// dbghelp.dll from System32, when Prepare is called (once the window is on
// the screen: made earlier, the thread and the library cost start-up
// milliseconds) or else by the first dump. A dump asked for while the crashed
// thread holds the loader's lock then waits for it, and the caller's time
// limit ends the wait. The dump is written as "NAME.dmp.partial" and renamed
// to "NAME.dmp" once whole; then the folder is cut to its newest ten dumps.
// Prepare and Write may be called from any thread, Write once in the
// writer's life. Destroying the writer ends its thread, unless a dump was
// given up on (that thread is then left to the process's end).
class CrashDumpWriter {
 public:
  // What became of a request: the line to log, in UTF-8 with its line end.
  struct Outcome {
    bool written = false;
    std::string line;
  };

  // Null when the writer's events cannot be made.
  static std::unique_ptr<CrashDumpWriter> Start();
  ~CrashDumpWriter();
  CrashDumpWriter(const CrashDumpWriter&) = delete;
  CrashDumpWriter& operator=(const CrashDumpWriter&) = delete;

  // Makes the writer's thread, which loads dbghelp.dll, now instead of at
  // the first dump. Calls after the first do nothing.
  void Prepare();

  // Writes the dump of |exception|, raised on thread |thread_id|, and waits
  // for it at most |timeout_ms|; false when the writer gave up on it (the
  // dump not done in time), else true with the outcome in |*outcome|.
  // |exception| must stay valid until Write returns. When the thread cannot
  // be made, the outcome says so.
  bool Write(EXCEPTION_POINTERS* exception, DWORD thread_id, DWORD timeout_ms,
             Outcome* outcome);

 private:
  CrashDumpWriter() = default;
  static DWORD WINAPI ThreadMain(void* writer) noexcept;
  void Serve();
  // Makes the thread unless a call made it or tried to; false when this
  // call tried and failed.
  bool StartThread();

  orvella::ScopedKernelHandle request_;      // set by Write or the destructor
  orvella::ScopedKernelHandle done_;         // set by the thread after a dump
  std::atomic<bool> thread_claimed_{false};  // the first StartThread's
  orvella::ScopedKernelHandle thread_;       // written by that call only
  // Written before request_ is set, read by the thread after it.
  bool stopping_ = false;
  EXCEPTION_POINTERS* exception_ = nullptr;
  DWORD thread_id_ = 0;
  // Written by the thread before done_ is set, read after it.
  Outcome outcome_;
  bool abandoned_ = false;  // the caller stopped waiting; its thread only
};

#endif  // ORVELLA_SHELL_CRASH_DUMP_WRITER_H_
