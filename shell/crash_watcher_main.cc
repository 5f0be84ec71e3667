// The crash watcher: a small process the host starts once its window is
// shown. It waits, with no wake-up, for the host to end or to ask for a
// dump, and then writes the host's crash dump from outside it
// (WriteCrashDump), so that no lock the crashed thread holds can stop it.
// Its one argument is the handle of the block it shares with the host, in
// hex (shell/crash_watcher_block.h); started any other way it exits with
// code 2. It imports only kernel32 and the C run-time; dbghelp.dll is loaded
// from System32 at a crash.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include "shell/crash_dump_file.h"
#include "shell/crash_watcher_block.h"
#include "util/win32_handle_win.h"

namespace {

constexpr int kNotStartedByTheHost = 2;

// The block's mapping handle: the last word of the command line, in hex.
HANDLE MappingArgument() {
  const wchar_t* line = ::GetCommandLineW();
  const wchar_t* last = wcsrchr(line, L' ');
  if (last == nullptr) return nullptr;
  wchar_t* end = nullptr;
  const unsigned long long value = wcstoull(last + 1, &end, 16);
  if (end == last + 1 || *end != L'\0') return nullptr;
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

HANDLE Handle(uint64_t value) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

// Writes the dump the host asked for into |block| and says it is done.
void ServeDump(CrashWatcherBlock* block) {
  CrashDumpTarget target;
  target.process = Handle(block->host_process);
  target.process_id = ::GetProcessId(target.process);
  target.exception_pointers = block->exception_pointers;
  target.thread_id = block->thread_id;
  target.kind = static_cast<CrashKind>(block->kind);
  target.code = block->code;
  CrashDumpOutcome outcome;
  try {
    outcome = WriteCrashDump(
        DumpFunctions::Load(), target, block->folder, block->app_id, [block] {
          return ::InterlockedCompareExchange(&block->decision,
                                              CrashWatcherBlock::kKept,
                                              CrashWatcherBlock::kUndecided) ==
                 CrashWatcherBlock::kGivenUp;
        });
  } catch (...) {
    outcome = {false, CrashLineStart(target.kind, target.code) +
                          "; no crash dump written: out of memory\n"};
  }
  const size_t length = std::min(outcome.line.size(), sizeof(block->line) - 1);
  std::memcpy(block->line, outcome.line.data(), length);
  block->line[length] = '\0';
  block->written = outcome.written ? 1 : 0;
  ::SetEvent(Handle(block->done));
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  HANDLE mapping = MappingArgument();
  if (mapping == nullptr) return kNotStartedByTheHost;
  orvella::ScopedMappedView view(::MapViewOfFile(
      mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CrashWatcherBlock)));
  if (!view.IsValid()) return kNotStartedByTheHost;
  auto* block = static_cast<CrashWatcherBlock*>(view.Get());
  if (block->magic != kCrashWatcherMagic ||
      block->size != sizeof(CrashWatcherBlock)) {
    return kNotStartedByTheHost;
  }
  block->app_id[std::size(block->app_id) - 1] = L'\0';
  block->folder[std::size(block->folder) - 1] = L'\0';
  HANDLE waits[] = {Handle(block->host_process), Handle(block->request)};
  const DWORD result = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (result == WAIT_OBJECT_0 + 1 &&
      block->command == CrashWatcherBlock::kDump) {
    ServeDump(block);
  }
  return EXIT_SUCCESS;
}
