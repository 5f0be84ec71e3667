// The crash kinds test's program: linked like the host, against the crash
// handler's library, it installs the handler for an app id, starts the
// crash watcher as the host does once its window is shown (unless told
// not to), and ends the way it is told.
//
// Usage: crash_probe.exe APP_ID KIND [--no-watcher]
//   KIND: null-write (a null write on the main thread), thread (one on
//   another thread), terminate (an uncaught C++ exception), abort,
//   heap-locked (a null write with the process heap's lock held), overflow
//   (a stack overflow), exit (none: returns 0, the watcher's end checked by
//   the test), wait (none: sleeps until the test ends it)
// Exit code 2: a bad command line.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "shell/crash_handler.h"

// A frame of its own in the crash's stack.
#if defined(_MSC_VER)
#define PROBE_OWN_FRAME __declspec(noinline)
#elif defined(__clang__)
#define PROBE_OWN_FRAME __attribute__((noinline))
#else
#define PROBE_OWN_FRAME __attribute__((noipa))
#endif

namespace {

int* volatile g_nowhere = nullptr;
volatile int g_depth = 0;

PROBE_OWN_FRAME void NullWrite() { *g_nowhere = ++g_depth; }

PROBE_OWN_FRAME DWORD WINAPI CrashingThread(void*) {
  NullWrite();
  return 0;
}

PROBE_OWN_FRAME void CrashOnAnotherThread() {
  HANDLE thread =
      ::CreateThread(nullptr, 0, &CrashingThread, nullptr, 0, nullptr);
  ::WaitForSingleObject(thread, INFINITE);
}

PROBE_OWN_FRAME void ThrowUncaught() {
  throw std::runtime_error("nobody catches this");
}

PROBE_OWN_FRAME void CrashWithHeapLocked() {
  ::HeapLock(::GetProcessHeap());
  NullWrite();
  ::HeapUnlock(::GetProcessHeap());  // never reached; no tail call above
}

// Recurses until the stack ends (g_depth never reaches the bound). Frames
// of a page, which the compiler's stack probe (___chkstk_ms) touches ahead
// of the stack pointer: the overflow then leaves the handler the room that
// Wine needs to run it (small frames overflowing at the last page leave it
// too little, and Wine ends the process without running any handler).
PROBE_OWN_FRAME int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth < 0 || g_depth < 0) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

PROBE_OWN_FRAME int EndAs(const std::wstring& kind) {
  if (kind == L"null-write") {
    NullWrite();
  } else if (kind == L"thread") {
    CrashOnAnotherThread();
  } else if (kind == L"terminate") {
    ThrowUncaught();
  } else if (kind == L"abort") {
    std::abort();
  } else if (kind == L"heap-locked") {
    CrashWithHeapLocked();
  } else if (kind == L"overflow") {
    g_depth = Recurse(0);
  } else if (kind == L"exit") {
    return EXIT_SUCCESS;
  } else if (kind == L"wait") {
    ::Sleep(INFINITE);
  }
  return 2;
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count < 3 || count > 4) return 2;
  const std::wstring app_id = arguments[1];
  const std::wstring kind = arguments[2];
  const bool watcher =
      count < 4 || std::wstring(arguments[3]) != L"--no-watcher";
  ::LocalFree(arguments);

  std::unique_ptr<CrashHandler> handler =
      CrashHandler::InstallUnlessDisabled(app_id, L"orvella_crash_watcher.exe");
  if (!handler) return 2;
  if (watcher) handler->StartWatcher();
  return EndAs(kind);
}
