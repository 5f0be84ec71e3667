/*
 * Writes a crash dump under a temporary name and renames it only once it is complete, so a final
 * name stands for a finished dump. WriteCrashDump prepares the folder, takes the next sequence
 * number, writes through the dbghelp.dll pointers that DumpFunctions::Load filled beforehand, then
 * renames the file and trims the older dumps. A failure after the file exists deletes it again.
 * Success and failure both return a line that begins with CrashLineStart's text, so the caller has
 * something to log either way.
 */
#include "shell/crash_dump_file.h"

#include <cstdio>
#include <vector>

#include "shell/crash_dump_folder.h"
#include "shell/module_build_ids.h"
#include "util/system_function_win.h"
#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace {

// Thread stacks, the module list and the exception; no heap.
constexpr MINIDUMP_TYPE kDumpType = MiniDumpNormal;

std::string Utf8(const std::wstring& text) {
  return firebase::NativeToUtf8(text.c_str(), static_cast<int>(text.size()));
}

std::string ErrorCode(DWORD code) {
  return " (error " + std::to_string(code) + ")";
}

}  // namespace

std::string CrashLineStart(CrashKind kind, DWORD code) {
  // The std::terminate text is the longest at 50 characters, so it fits with its terminator.
  // kAbort with code 0x40000015 gives "Crashed with exception 0x40000015 (abort)".
  char text[64];
  snprintf(text, sizeof(text), "Crashed with exception 0x%08lX%s",
           static_cast<unsigned long>(code),
           kind == CrashKind::kTerminate ? " (std::terminate)"
           : kind == CrashKind::kAbort   ? " (abort)"
                                         : "");
  return text;
}

DumpFunctions DumpFunctions::Load() {
  DumpFunctions functions;
  functions.write_dump = orvella::SystemFunction<WriteDumpFunction>(
      L"dbghelp.dll", "MiniDumpWriteDump");
  functions.get_options = orvella::SystemFunction<GetOptionsFunction>(
      L"dbghelp.dll", "SymGetOptions");
  functions.set_options = orvella::SystemFunction<SetOptionsFunction>(
      L"dbghelp.dll", "SymSetOptions");
  return functions;
}

CrashDumpOutcome WriteCrashDump(const DumpFunctions& functions,
                                const CrashDumpTarget& target,
                                const std::wstring& folder,
                                const std::wstring& app_id,
                                const std::function<bool()>& given_up) {
  const std::string start = CrashLineStart(target.kind, target.code);
  auto failed = [&start](const std::string& reason) {
    return CrashDumpOutcome{
        false, start + "; no crash dump written: " + reason + "\n"};
  };
  // Only the dump writer is required; without the two option functions the dump is still
  // attempted, with dbghelp's options left as they are.
  if (functions.write_dump == nullptr) {
    return failed("dbghelp.dll cannot be loaded");
  }
  std::string error;
  if (!MakeCrashDumpFolder(folder, &error)) return failed(error);
  RemovePartialCrashDumps(folder, app_id);

  CrashDumpName name;
  // Numbers come from finished dumps only: a name ending in ".partial" does not parse as a dump's,
  // so a failed attempt uses up no number.
  name.sequence = NextCrashDumpSequence(folder, app_id);
  ::GetSystemTime(&name.utc);
  name.process_id = target.process_id;
  const std::wstring file_name = CrashDumpFileName(app_id, name);
  const std::wstring path = folder + L"\\" + file_name;
  const std::wstring partial = path + L".partial";

  // Share mode 0 keeps other processes from deleting the file while it is being written, which
  // RemovePartialCrashDumps relies on.
  orvella::ScopedFileHandle file(
      ::CreateFileW(ExtendedLengthPath(partial).c_str(), GENERIC_WRITE, 0,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) {
    const DWORD code = ::GetLastError();
    return failed("cannot create " + Utf8(partial) + ErrorCode(code));
  }
  MINIDUMP_EXCEPTION_INFORMATION exception = {};
  exception.ThreadId = target.thread_id;
  exception.ExceptionPointers =
      reinterpret_cast<EXCEPTION_POINTERS*>(target.exception_pointers);
  // True when the dump is of another process: dbghelp then reads the exception pointers from that
  // process's memory instead of this one's.
  exception.ClientPointers = target.process_id != ::GetCurrentProcessId();

  // The stream below points into this vector, so it must stay alive and unchanged until write_dump
  // returns.
  std::vector<uint8_t> build_ids = ModuleBuildIds(target.process);
  MINIDUMP_USER_STREAM stream = {};
  stream.Type = kBuildIdStreamType;
  stream.BufferSize = static_cast<ULONG>(build_ids.size());
  stream.Buffer = build_ids.data();
  MINIDUMP_USER_STREAM_INFORMATION streams = {1, &stream};

  // No module's symbols are loaded for the dump, which needs none of them:
  // Wine's dbghelp reads every module's debug information otherwise (half a
  // minute for the host). Set at the crash, so that a plugin using dbghelp
  // before it keeps its own options.
  if (functions.get_options != nullptr && functions.set_options != nullptr) {
    functions.set_options(functions.get_options() | SYMOPT_DEFERRED_LOADS);
  }
  const bool written =
      functions.write_dump(target.process, target.process_id, file.Get(),
                           kDumpType, &exception, &streams, nullptr) != FALSE;
  // Read before the file is closed, since closing may replace the last error.
  const DWORD code = ::GetLastError();
  // The handle shares nothing, so deleting or renaming the file by its path would fail while it is
  // open.
  file.Reset();
  const std::wstring extended_partial = ExtendedLengthPath(partial);
  // Asked after the slow write and before the rename, so an abandoned dump never gets its final
  // name. It is checked ahead of |written|, so "given up" is also the reason reported when the
  // write failed too. An empty function means the wait has no end.
  if (given_up && given_up()) {
    ::DeleteFileW(extended_partial.c_str());
    return failed("given up");
  }
  if (!written) {
    ::DeleteFileW(extended_partial.c_str());
    return failed("MiniDumpWriteDump failed" + ErrorCode(code));
  }
  if (!::MoveFileExW(extended_partial.c_str(), ExtendedLengthPath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    const DWORD rename_code = ::GetLastError();
    ::DeleteFileW(extended_partial.c_str());
    return failed("cannot rename " + Utf8(partial) + ErrorCode(rename_code));
  }
  // Reached only after a successful rename, so a failed attempt costs no older dump.
  KeepLastCrashDumps(folder, app_id, file_name, kCrashDumpsKept);
  return {true, start + "; crash dump written to " + Utf8(path) + "\n"};
}
