// CrashWatcher: the host's side of the crash watcher, a small process that
// writes the host's crash dumps from outside it.
#ifndef ORVELLA_SHELL_CRASH_WATCHER_H_
#define ORVELLA_SHELL_CRASH_WATCHER_H_

#include <windows.h>

#include <memory>
#include <string>

#include "shell/crash_dump_file.h"
#include "shell/crash_watcher_block.h"
#include "util/win32_handle_win.h"

// Starts the watcher program for this process and asks it for a dump at a
// crash. The watcher waits on this process's handle and on a request event,
// so it costs nothing while the host runs, and ends when this process ends
// or when the CrashWatcher is destroyed, which stops it (waiting at most
// kStopWaitMs, then ending it). Being another process, it writes the dump
// whatever lock the crashed thread holds (the heap's, the loader's). Start
// and the destructor: one thread; Dump: any thread, once, with no heap use
// and no lock, so a crashed thread may call it.
class CrashWatcher {
 public:
  static constexpr DWORD kStopWaitMs = 5000;

  // Starts |program| (a full path) to write |app_id|'s dumps into |folder|
  // (empty: the watcher finds the crashes folder itself, as it must when
  // started at a crash); null with the reason in |*error| when it cannot be
  // started. Allocates; takes no lock of this process but those that
  // CreateProcessW takes (the heap's, the environment's, and on some
  // systems the loader's), so a crashed thread may call it once it holds
  // those or knows them free.
  static std::unique_ptr<CrashWatcher> Start(const std::wstring& program,
                                             const std::wstring& app_id,
                                             const std::wstring& folder,
                                             std::string* error);
  ~CrashWatcher();
  CrashWatcher(const CrashWatcher&) = delete;
  CrashWatcher& operator=(const CrashWatcher&) = delete;

  // Whether the watcher process still runs.
  bool IsRunning() const noexcept;

  // Has the watcher write the dump of the crash |pointers| (this process's,
  // valid until Dump returns) of |kind|, raised on this thread, and waits
  // for it at most |timeout_ms|: the line naming the dump or saying why there
  // is none (NUL-ended, in the shared block), or null when the dump was not
  // done in time or the watcher ended meanwhile (the watcher then keeps no
  // dump).
  const char* Dump(EXCEPTION_POINTERS* pointers, CrashKind kind,
                   DWORD timeout_ms) noexcept;

 private:
  CrashWatcher() = default;

  orvella::ScopedKernelHandle mapping_;
  orvella::ScopedMappedView view_;
  CrashWatcherBlock* block_ = nullptr;        // in view_
  orvella::ScopedKernelHandle host_process_;  // the watcher's copy, inherited
  orvella::ScopedKernelHandle request_;
  orvella::ScopedKernelHandle done_;
  orvella::ScopedKernelHandle process_;  // the watcher's
};

#endif  // ORVELLA_SHELL_CRASH_WATCHER_H_
