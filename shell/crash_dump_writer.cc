/*
 * Writes a minidump of the process on a helper thread, so that the crashed thread only has to hand
 * over its exception and wait. Two events tie the threads together: Write fills in the request and
 * sets request_, Serve wakes, stores the outcome and sets done_. Fields are written before the
 * event that announces them, which is what makes sharing them without a lock work. The thread
 * handles a single request and then ends.
 */
#include "shell/crash_dump_writer.h"

#include <dbghelp.h>

#include <cstdio>

#include "shell/crash_dump_folder.h"
#include "util/system_function_win.h"
#include "util/text_conversion.h"

namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(
    HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
    PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// Thread stacks, the module list and the exception; no heap.
constexpr MINIDUMP_TYPE kDumpType = MiniDumpNormal;

using SymGetOptionsFunction = DWORD(WINAPI*)();
using SymSetOptionsFunction = DWORD(WINAPI*)(DWORD);

// The functions of dbghelp.dll the dump needs. dbghelp.dll is not a
// KnownDLL: loaded by name, a copy in the application's folder would win, so
// it comes from System32 only. Kept for the life of the process.
struct DbgHelp {
  // A pointer may stay null: without write_dump Serve reports a failure, and without either option
  // function the dump is made with the options as they are.
  MiniDumpWriteDumpFunction write_dump = nullptr;
  SymGetOptionsFunction get_options = nullptr;
  SymSetOptionsFunction set_options = nullptr;

  static DbgHelp Load() {
    DbgHelp functions;
    functions.write_dump = orvella::SystemFunction<MiniDumpWriteDumpFunction>(
        L"dbghelp.dll", "MiniDumpWriteDump");
    functions.get_options = orvella::SystemFunction<SymGetOptionsFunction>(
        L"dbghelp.dll", "SymGetOptions");
    functions.set_options = orvella::SystemFunction<SymSetOptionsFunction>(
        L"dbghelp.dll", "SymSetOptions");
    return functions;
  }

  // No module's symbols are loaded for the dump, which needs none of them:
  // Wine's dbghelp reads every module's debug information otherwise (half a
  // minute for the host). Set at the crash, so that a plugin using dbghelp
  // before it keeps its own options.
  void LoadNoSymbols() const {
    // Both functions are needed because the new flag is added to the options already set, which
    // would otherwise be lost.
    if (get_options != nullptr && set_options != nullptr) {
      set_options(get_options() | SYMOPT_DEFERRED_LOADS);
    }
  }
};

std::string Utf8(const std::wstring& text) {
  return firebase::NativeToUtf8(text.c_str(), static_cast<int>(text.size()));
}

std::string ExceptionText(const EXCEPTION_POINTERS* exception) {
  // The text takes 34 bytes with its terminator: 25 characters up to "0x", eight digits and the
  // null.
  char text[64];
  snprintf(
      text, sizeof(text), "Crashed with exception 0x%08lX",
      static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
  return text;
}

std::string Failed(const EXCEPTION_POINTERS* exception,
                   const std::string& reason) {
  return ExceptionText(exception) + "; no crash dump written: " + reason + "\n";
}

std::string ErrorCode(DWORD code) {
  return " (error " + std::to_string(code) + ")";
}

// Writes the dump of |exception| (raised on |thread_id|) into the crashes
// folder, whole or not at all, and cuts the folder to its newest dumps.
CrashDumpWriter::Outcome WriteDump(const DbgHelp& dbghelp,
                                   EXCEPTION_POINTERS* exception,
                                   DWORD thread_id) {
  std::string error;
  const std::wstring folder = MakeCrashDumpFolder(&error);
  if (folder.empty()) return {false, Failed(exception, error)};
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  const std::wstring path =
      folder + L"\\" + CrashDumpFileName(now, ::GetCurrentProcessId());
  // This name does not end in ".dmp", so an unfinished file is never counted as a dump, and one
  // left behind by a process that died here can be recognised by a later cleanup.
  const std::wstring partial = path + L".partial";

  orvella::ScopedFileHandle file(::CreateFileW(partial.c_str(), GENERIC_WRITE,
                                               0, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) {
    // Read before the message is built, since the conversions and allocations in it may change the
    // last error.
    const DWORD code = ::GetLastError();
    return {false, Failed(exception,
                          "cannot create " + Utf8(partial) + ErrorCode(code))};
  }
  MINIDUMP_EXCEPTION_INFORMATION information = {};
  // The crashed thread's id, not this one's: the dump is written from the helper thread, and the
  // exception has to be tied to the stack that raised it.
  information.ThreadId = thread_id;
  information.ExceptionPointers = exception;
  // The exception pointers are addresses in this same process, so they can be read directly.
  information.ClientPointers = FALSE;
  dbghelp.LoadNoSymbols();
  const bool written =
      dbghelp.write_dump(::GetCurrentProcess(), ::GetCurrentProcessId(),
                         file.Get(), kDumpType, &information, nullptr,
                         nullptr) != FALSE;
  const DWORD code = ::GetLastError();
  // The file was opened without sharing, so it must be closed before it can be deleted or renamed.
  // The error code is taken first because closing may overwrite it.
  file.Reset();
  if (!written) {
    ::DeleteFileW(partial.c_str());
    return {false,
            Failed(exception, "MiniDumpWriteDump failed" + ErrorCode(code))};
  }
  if (!::MoveFileExW(partial.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    const DWORD rename_code = ::GetLastError();
    ::DeleteFileW(partial.c_str());
    return {false, Failed(exception, "cannot rename " + Utf8(partial) +
                                         ErrorCode(rename_code))};
  }
  // Done only after the rename, so that the new dump counts among those kept and a failed attempt
  // costs no older dump. With ten dumps present, the new one is the eleventh and the oldest goes.
  KeepNewestCrashDumps(folder, kCrashDumpsKept);
  return {true, ExceptionText(exception) + "; crash dump written to " +
                    Utf8(path) + "\n"};
}

}  // namespace

std::unique_ptr<CrashDumpWriter> CrashDumpWriter::Start() {
  std::unique_ptr<CrashDumpWriter> writer(new CrashDumpWriter());
  // Both events are manual-reset and start unset, so a request made before the thread reaches its
  // wait is still seen. The thread itself is not made here.
  writer->request_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  writer->done_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!writer->request_.IsValid() || !writer->done_.IsValid()) return nullptr;
  return writer;
}

CrashDumpWriter::~CrashDumpWriter() {
  // A dump that was given up on may never finish, so waiting for its thread here could hang.
  if (abandoned_) {
    (void)thread_.Take();
    return;
  }
  if (!thread_.IsValid()) return;
  // Set before the event, so that the woken thread sees it and leaves without writing a dump. If a
  // dump was already written the thread has ended, and the wait returns at once.
  stopping_ = true;
  ::SetEvent(request_.Get());
  ::WaitForSingleObject(thread_.Get(), INFINITE);
}

void CrashDumpWriter::Prepare() { StartThread(); }

bool CrashDumpWriter::StartThread() {
  // The exchange lets a single caller make the thread, even when Prepare and Write run at the same
  // time; later callers get true without touching thread_.
  if (thread_claimed_.exchange(true)) return true;
  thread_.Reset(::CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr));
  return thread_.IsValid();
}

bool CrashDumpWriter::Write(EXCEPTION_POINTERS* exception, DWORD thread_id,
                            DWORD timeout_ms, Outcome* outcome) {
  // The request must be complete before request_ is set, as the thread reads these fields as soon
  // as it wakes.
  exception_ = exception;
  thread_id_ = thread_id;
  if (!StartThread()) {
    const DWORD code = ::GetLastError();
    *outcome = {false,
                Failed(exception, "the thread that writes it cannot be made" +
                                      ErrorCode(code))};
    return true;
  }
  ::SetEvent(request_.Get());
  if (::WaitForSingleObject(done_.Get(), timeout_ms) != WAIT_OBJECT_0) {
    // The thread may still be writing outcome_, so it is not read, and the caller's outcome stays
    // as it was.
    abandoned_ = true;
    return false;
  }
  *outcome = outcome_;
  return true;
}

DWORD WINAPI CrashDumpWriter::ThreadMain(void* writer) noexcept {
  static_cast<CrashDumpWriter*>(writer)->Serve();
  return 0;
}

void CrashDumpWriter::Serve() {
  // Loaded before the wait, so that after an early Prepare the library is normally in place by the
  // time of a crash. When Write makes the thread, the request is usually set already and the wait
  // ends at once.
  const DbgHelp dbghelp = DbgHelp::Load();
  ::WaitForSingleObject(request_.Get(), INFINITE);
  if (stopping_) return;
  try {
    outcome_ = dbghelp.write_dump != nullptr
                   ? WriteDump(dbghelp, exception_, thread_id_)
                   : Outcome{false, Failed(exception_,
                                           "dbghelp.dll cannot be loaded")};
  } catch (...) {
    // An exception thrown while dumping becomes a failed outcome here; let through, it would reach
    // the noexcept ThreadMain and terminate the process.
    outcome_ = Outcome{false, Failed(exception_, "out of memory")};
  }
  ::SetEvent(done_.Get());
}
