// CrashWatcherBlock: the memory the host and its crash watcher share, and
// the handles it names; the whole of what the two say to each other.
#ifndef ORVELLA_SHELL_CRASH_WATCHER_BLOCK_H_
#define ORVELLA_SHELL_CRASH_WATCHER_BLOCK_H_

#include <windows.h>

#include <cstdint>

inline constexpr uint32_t kCrashWatcherMagic = 0x57434F52;  // "ROCW"
inline constexpr size_t kCrashWatcherPathLength = 32768;

// Laid out by the host in a page-file mapping that the watcher inherits
// (its handle is the watcher's one command-line argument, in hex). The
// handles are values in the watcher, inherited with the mapping. The host
// writes the request fields, then sets |request|; the watcher writes the
// outcome fields, then sets |done|. Nothing else crosses: the host never
// reads more than |line|, which the watcher ends with a NUL.
struct CrashWatcherBlock {
  enum Command : uint32_t { kNone = 0, kDump = 1, kStop = 2 };

  uint32_t magic = kCrashWatcherMagic;
  uint32_t size = sizeof(CrashWatcherBlock);
  // Set before the watcher starts.
  uint64_t host_process = 0;  // QUERY_INFORMATION, VM_READ and SYNCHRONIZE
  uint64_t request = 0;       // an event, set by the host
  uint64_t done = 0;          // an event, set by the watcher
  wchar_t app_id[256] = {};
  wchar_t folder[kCrashWatcherPathLength] = {};  // the crashes folder
  // The request.
  uint32_t command = kNone;
  uint32_t kind = 0;  // CrashKind
  uint32_t code = 0;
  uint32_t thread_id = 0;
  uint64_t exception_pointers = 0;  // in the host's memory
  // Whether the dump is kept: the first to change it from kUndecided wins,
  // the host when it stops waiting (the watcher then removes the dump), the
  // watcher when the dump is whole (the host then waits for the line).
  enum Decision : LONG { kUndecided = 0, kGivenUp = 1, kKept = 2 };
  volatile LONG decision = kUndecided;
  // The outcome.
  uint32_t written = 0;
  char line[4096] = {};
};

#endif  // ORVELLA_SHELL_CRASH_WATCHER_BLOCK_H_
