// Room at the end of each thread's stack for the crash handler, so that a
// stack overflow leaves it enough stack to run.
#ifndef ORVELLA_SHELL_CRASH_STACK_RESERVE_H_
#define ORVELLA_SHELL_CRASH_STACK_RESERVE_H_

#include <windows.h>

// The stack a thread keeps for its stack overflow's handler.
inline constexpr ULONG kCrashStackReserveBytes = 64 * 1024;

// From this call until StopReservingStackForCrashes, the calling thread and
// every thread that starts afterwards (ours, the engine's, the plugins') keep
// kCrashStackReserveBytes at the end of their stacks for the handler of a
// stack overflow (SetThreadStackGuarantee), unless the stack is under four
// times that. Under Wine, whose stacks are committed whole with the one
// guard page at their very end, inside the room kept, the overflow is only
// seen in that last page; a guard page is then put where the room begins,
// so that the stack's growth meets it there, as on Windows. Costs a few
// system calls per thread, no thread and no library. A thread that fails
// to keep the room goes on as before; threads keep theirs after the stop.
// Both functions: the main thread. The threads that start are served, before
// their entry point, by this module's thread-start (TLS) callback.
void ReserveStackForCrashes() noexcept;
void StopReservingStackForCrashes() noexcept;

#endif  // ORVELLA_SHELL_CRASH_STACK_RESERVE_H_
