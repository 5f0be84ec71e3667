// WriteCrashDump: one minidump of a process, this one or another, written
// into an app's crashes folder whole or not at all, and the line that names
// it; shared by the in-process writer and the crash watcher.
#ifndef ORVELLA_SHELL_CRASH_DUMP_FILE_H_
#define ORVELLA_SHELL_CRASH_DUMP_FILE_H_

#include <windows.h>

#include <dbghelp.h>

#include <cstdint>
#include <functional>
#include <string>

// What ended the process: an exception nothing handled, std::terminate (an
// uncaught C++ exception) or abort(). The dump records the last two as the
// exception kAbortExceptionCode.
enum class CrashKind : uint32_t { kException = 0, kTerminate = 1, kAbort = 2 };

// STATUS_FATAL_APP_EXIT, what Windows reports for abort().
inline constexpr DWORD kAbortExceptionCode = 0x40000015;

// The start of every line about a crash: "Crashed with exception 0x%08X",
// and " (std::terminate)" or " (abort)" for those kinds.
std::string CrashLineStart(CrashKind kind, DWORD code);

// The functions of dbghelp.dll a dump needs, from System32 only (it is not
// a KnownDLL: loaded by name, a copy in the application's folder would
// win). Kept for the life of the process.
struct DumpFunctions {
  using WriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);
  using GetOptionsFunction = DWORD(WINAPI*)();
  using SetOptionsFunction = DWORD(WINAPI*)(DWORD);
  WriteDumpFunction write_dump = nullptr;
  GetOptionsFunction get_options = nullptr;
  SetOptionsFunction set_options = nullptr;

  static DumpFunctions Load();
};

// The crash to write: the process, the address of its EXCEPTION_POINTERS
// (in that process's memory) and the crashing thread.
struct CrashDumpTarget {
  HANDLE process = nullptr;  // PROCESS_QUERY_INFORMATION | PROCESS_VM_READ
  DWORD process_id = 0;
  uint64_t exception_pointers = 0;
  DWORD thread_id = 0;
  CrashKind kind = CrashKind::kException;
  DWORD code = 0;  // the exception's code, for the line
};

// What became of a dump: the line to log, in UTF-8 with its line end.
struct CrashDumpOutcome {
  bool written = false;
  std::string line;
};

// Writes the dump of |target| (thread stacks, the module list, the
// exception and the modules' build ids; no heap, so no user data) as
// "NAME.partial" in |folder|, made when missing, and renames it to NAME once
// whole, unless |given_up| then says the crash stopped waiting for it: the
// partial file is removed instead. Before writing, |app_id|'s partial files
// left by earlier crashes are removed; after it, the folder is cut to the
// last kCrashDumpsKept of |app_id|'s dumps. Any thread of any process but
// the crashed one's crashed thread; allocates.
CrashDumpOutcome WriteCrashDump(const DumpFunctions& functions,
                                const CrashDumpTarget& target,
                                const std::wstring& folder,
                                const std::wstring& app_id,
                                const std::function<bool()>& given_up);

#endif  // ORVELLA_SHELL_CRASH_DUMP_FILE_H_
