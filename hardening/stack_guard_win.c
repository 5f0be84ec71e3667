// The stack guard of the GNU toolchain's stack protection and the failure
// handlers of its checked library calls, linked into every executable and
// library the mingw-w64 build makes, in place of libssp's.
//
// libssp seeds its guard through the legacy CryptoAPI provider, which loads
// and unloads rsaenh.dll, crypt32.dll and bcrypt.dll in every module that
// carries it, each time at start-up, before the program's first line runs.
// This guard is seeded once per module from the C run-time's rand_s (the
// system's random number generator, already loaded with the run-time).
//
// A failed check ends the process at once with STATUS_STACK_BUFFER_OVERRUN
// (a fast fail, as MSVC's /GS does): no code of the damaged frame, no
// handler and no atexit function runs, and the failure reaches Windows
// Error Reporting.
//
// This file is compiled without stack protection: its constructor changes
// the guard while its own frame is live.
#define _CRT_RAND_S
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>

void* __stack_chk_guard;

static uint64_t RandomGuard(void) {
  unsigned int low = 0;
  unsigned int high = 0;
  if (rand_s(&low) == 0 && rand_s(&high) == 0) {
    return ((uint64_t)high << 32) | low;
  }
  // rand_s has no documented failure for a valid pointer; should it fail,
  // the guard is still unpredictable from outside the process.
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return (uint64_t)counter.QuadPart ^ GetTickCount64() ^
         ((uint64_t)GetCurrentProcessId() << 32) ^ GetCurrentThreadId() ^
         (uint64_t)(uintptr_t)&counter;
}

// Runs before the module's other constructors, so that the guard is set
// before any protected function of the module can run.
__attribute__((constructor(101))) static void SeedStackGuard(void) {
  uint64_t guard = RandomGuard();
  // A zero guard would match a frame that was simply zeroed.
  if (guard == 0) guard = 0x2f8e3c7a5d914b61ULL;
  __stack_chk_guard = (void*)(uintptr_t)guard;
}

__attribute__((noreturn)) static void FailFast(void) {
  // __fastfail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE); mingw-w64's headers
  // do not declare the intrinsic.
  __asm__ volatile("int $0x29" : : "c"(2) : "memory");
  __builtin_unreachable();
}

__attribute__((noreturn)) void __stack_chk_fail(void) { FailFast(); }

__attribute__((noreturn)) void __stack_chk_fail_local(void) { FailFast(); }

__attribute__((noreturn)) void __chk_fail(void) { FailFast(); }
