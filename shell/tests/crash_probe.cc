// The crash kinds test's program: linked like the host, against the crash
// handler's library, it installs the handler for an app id, starts the
// crash watcher as the host does once its window is shown (unless told
// not to), and ends the way it is told.
//
// Usage: crash_probe.exe APP_ID KIND [--no-watcher] [--watcher FILE]
//   KIND: null-write (a null write on the main thread), thread (one on
//   another thread), terminate (an uncaught C++ exception), abort,
//   heap-locked (a null write with the process heap's lock held),
//   loader-locked (one with the loader's lock held), locks-crossed (one
//   with the heap's lock held while another thread holds the loader's and
//   waits for the heap's), handler-crash (a null write, and another in a
//   vectored handler when the crash handler writes its line to the
//   debugger), overflow (a stack overflow in frames of a page), small-overflow
//   (one in small frames), thread-overflow (that on another thread), exit
//   (none: returns 0, the watcher's end checked by the test), wait (none:
//   opens the desktop, as the host's window does, then sleeps until the test
//   ends it)
//   --watcher FILE: the watcher's file name, beside the probe (default
//   orvella_crash_watcher.exe)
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

using LockLoaderFunction = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);

LockLoaderFunction LockLoader() {
  return reinterpret_cast<LockLoaderFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
}

PROBE_OWN_FRAME void CrashWithLoaderLocked() {
  ULONG_PTR cookie = 0;
  LockLoader()(0, nullptr, &cookie);
  NullWrite();
}

HANDLE g_loader_held = nullptr;
HANDLE g_heap_held = nullptr;

// Takes the loader's lock, then waits for the heap's, which the main thread
// holds until the process ends: as a thread starting up at the crash would.
DWORD WINAPI HoldLoaderLockThenWaitForHeap(void*) {
  ULONG_PTR cookie = 0;
  LockLoader()(0, nullptr, &cookie);
  ::SetEvent(g_loader_held);
  ::WaitForSingleObject(g_heap_held, INFINITE);
  ::HeapLock(::GetProcessHeap());
  return 0;
}

PROBE_OWN_FRAME void CrashWithLocksCrossed() {
  g_loader_held = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_heap_held = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::CreateThread(nullptr, 0, &HoldLoaderLockThenWaitForHeap, nullptr, 0,
                 nullptr);
  ::WaitForSingleObject(g_loader_held, INFINITE);
  ::HeapLock(::GetProcessHeap());
  ::SetEvent(g_heap_held);
  NullWrite();
  ::HeapUnlock(::GetProcessHeap());  // never reached; no tail call above
}

// What OutputDebugString raises; Windows 10 raises the second first.
constexpr DWORD kDebuggerOutput = 0x40010006;
constexpr DWORD kDebuggerOutputWide = 0x4001000A;

// A vectored handler, as a plugin's crash reporter may have, that crashes
// on the debugger's output: the crash handler's own work then crashes.
LONG CALLBACK CrashOnDebuggerOutput(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (code == kDebuggerOutput || code == kDebuggerOutputWide) NullWrite();
  return EXCEPTION_CONTINUE_SEARCH;
}

// Recurse until the stack ends (g_depth never reaches the bound): in
// frames of a page, which the compiler's stack probe (___chkstk_ms)
// touches ahead of the stack pointer, or in small ones.
PROBE_OWN_FRAME int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth < 0 || g_depth < 0) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

PROBE_OWN_FRAME int RecurseSmall(int depth) {
  volatile char frame[16];
  frame[0] = static_cast<char>(depth);
  if (depth < 0 || g_depth < 0) return frame[0];
  return RecurseSmall(depth + 1) + frame[0];
}

PROBE_OWN_FRAME DWORD WINAPI OverflowingThread(void*) {
  g_depth = RecurseSmall(0);
  return 0;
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
  } else if (kind == L"loader-locked") {
    CrashWithLoaderLocked();
  } else if (kind == L"locks-crossed") {
    CrashWithLocksCrossed();
  } else if (kind == L"handler-crash") {
    ::AddVectoredExceptionHandler(1, &CrashOnDebuggerOutput);
    NullWrite();
  } else if (kind == L"overflow") {
    g_depth = Recurse(0);
  } else if (kind == L"small-overflow") {
    g_depth = RecurseSmall(0);
  } else if (kind == L"thread-overflow") {
    HANDLE thread =
        ::CreateThread(nullptr, 0, &OverflowingThread, nullptr, 0, nullptr);
    ::WaitForSingleObject(thread, INFINITE);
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
  if (arguments == nullptr || count < 3) return 2;
  const std::wstring app_id = arguments[1];
  const std::wstring kind = arguments[2];
  bool watcher = true;
  std::wstring watcher_file = L"orvella_crash_watcher.exe";
  for (int i = 3; i < count; ++i) {
    const std::wstring option = arguments[i];
    if (option == L"--no-watcher") {
      watcher = false;
    } else if (option == L"--watcher" && i + 1 < count) {
      watcher_file = arguments[++i];
    } else {
      return 2;
    }
  }
  ::LocalFree(arguments);

  std::unique_ptr<CrashHandler> handler =
      CrashHandler::InstallUnlessDisabled(app_id, watcher_file);
  if (!handler) return 2;
  if (kind == L"wait") {
    // Under Wine the first program that needs the desktop starts the
    // desktop's process, which then lives as long as the prefix's server
    // (kept up by the watcher): started here, before the watcher that the
    // test waits for, it holds only this probe's output open, never that
    // of a program the test starts next.
    ::GetDesktopWindow();
  }
  if (watcher) handler->StartWatcher();
  return EndAs(kind);
}
