#include "shell/crash_stack_reserve.h"

#include <atomic>
#include <cstddef>

namespace {

std::atomic<bool> g_reserving{false};
// The system's page size, found once by ReserveStackForCrashes rather than
// at every thread's start.
std::atomic<DWORD> g_page_size{0};

// Keeps the room on the calling thread's stack; false when it keeps none.
bool ReserveThisThreadsStackForCrashes() noexcept {
  MEMORY_BASIC_INFORMATION stack = {};
  if (::VirtualQuery(&stack, &stack, sizeof(stack)) == 0) return false;
  char* const end = static_cast<char*>(stack.AllocationBase);
  const char* const here = reinterpret_cast<const char*>(&stack);
  if (here - end < static_cast<std::ptrdiff_t>(4 * kCrashStackReserveBytes)) {
    return false;
  }
  ULONG size = kCrashStackReserveBytes;
  if (!::SetThreadStackGuarantee(&size)) return false;
  // Where the stack's growth raises the overflow, kCrashStackReserveBytes
  // before the end (with the page that the system never commits). Windows
  // commits a stack as it grows, so the page is not committed yet and stays
  // as it is; Wine has committed it, read-write, and it becomes the guard
  // page that the stack grows through from there.
  const DWORD page_size = g_page_size.load();
  if (page_size == 0) return true;
  char* const guard = end + page_size + kCrashStackReserveBytes;
  MEMORY_BASIC_INFORMATION page = {};
  if (::VirtualQuery(guard, &page, sizeof(page)) != 0 &&
      page.State == MEM_COMMIT && page.Protect == PAGE_READWRITE &&
      guard + page_size <= here) {
    DWORD previous = 0;
    ::VirtualProtect(guard, page_size, PAGE_READWRITE | PAGE_GUARD, &previous);
  }
  return true;
}

// Called by the loader on each thread's start and end (TLS callback), on
// that thread, before its entry point.
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH && g_reserving.load()) {
    ReserveThisThreadsStackForCrashes();
  }
}

}  // namespace

// The callback in the image's TLS callback list (.CRT$XL?, between the C
// run-time's start and end markers), kept by the linker.
#if defined(_MSC_VER)
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma comment(linker, "/INCLUDE:orvella_crash_stack_reserve_callback")
#pragma const_seg(".CRT$XLF")
extern "C" const PIMAGE_TLS_CALLBACK orvella_crash_stack_reserve_callback =
    &OnThreadEvent;
#pragma const_seg()
#else
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK orvella_crash_stack_reserve_callback = &OnThreadEvent;
#endif

void ReserveStackForCrashes() noexcept {
  SYSTEM_INFO machine = {};
  ::GetSystemInfo(&machine);
  g_page_size.store(machine.dwPageSize);
  ReserveThisThreadsStackForCrashes();
  g_reserving.store(true);
}

void StopReservingStackForCrashes() noexcept { g_reserving.store(false); }
