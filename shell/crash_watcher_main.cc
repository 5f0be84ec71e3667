// The crash watcher: a small process the host starts once its window is
// shown. It waits, with no wake-up, for the host to end or to ask for a
// dump, and then writes the host's crash dump from outside it
// (WriteCrashDump), so that no lock the crashed thread holds can stop it.
// Its one argument is the handle of the block it shares with the host, in
// hex (shell/crash_watcher_block.h); started any other way it exits with
// code 2. It imports only kernel32 and the C run-time; dbghelp.dll (and,
// for a host that started it at its crash, shell32.dll) is loaded from
// System32 at a crash.
#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include "shell/crash_dump_file.h"
#include "shell/crash_watcher_block.h"
#include "util/system_function_win.h"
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

// The crashes folder of |app_id|, for a host that started this watcher at
// its crash and so could not look it up itself: the local application data
// folder's APP_ID\crashes, as the host's CrashDumpFolderPath finds it;
// empty with the reason in |*error| when the shell cannot tell it. The
// shell's copy of the path is not freed, as this process ends after the
// dump: util's lookup, which frees it, would import ole32.dll.
std::wstring CrashesFolder(const wchar_t* app_id, std::string* error) {
  using GetKnownFolderPathFunction =
      HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  const auto get_known_folder_path =
      orvella::SystemFunction<GetKnownFolderPathFunction>(
          L"shell32.dll", "SHGetKnownFolderPath");
  wchar_t* local = nullptr;
  const HRESULT result =
      get_known_folder_path != nullptr
          ? get_known_folder_path(FOLDERID_LocalAppData, 0, nullptr, &local)
          : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  if (FAILED(result) || local == nullptr) {
    *error =
        "Failed to find the local application data directory (error code: " +
        std::to_string(static_cast<long>(result)) + ")";
    return std::wstring();
  }
  std::wstring folder = std::wstring(local) + L"\\" + app_id + L"\\crashes";
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  return folder;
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
    std::string error;
    const std::wstring folder = block->folder[0] != L'\0'
                                    ? std::wstring(block->folder)
                                    : CrashesFolder(block->app_id, &error);
    outcome =
        folder.empty()
            ? CrashDumpOutcome{false, CrashLineStart(target.kind, target.code) +
                                          "; no crash dump written: " + error +
                                          "\n"}
            : WriteCrashDump(DumpFunctions::Load(), target, folder,
                             block->app_id, [block] {
                               return ::InterlockedCompareExchange(
                                          &block->decision,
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
