#include "shell/crash_handler.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <string>

#include "shell/crash_dump_folder.h"
#include "shell/crash_stack_reserve.h"
#include "util/text_conversion.h"

namespace {

constexpr wchar_t kSwitchVariable[] = L"ORVELLA_CRASH_DUMPS";
constexpr wchar_t kTimeoutVariable[] = L"ORVELLA_CRASH_DUMP_TIMEOUT";
constexpr DWORD kDefaultTimeoutSeconds = 5;
constexpr DWORD kMaxTimeoutSeconds = 600;
constexpr char kCodePlaceholder[] = "0x00000000";
// How std::terminate and abort() end a process in the C run-time.
constexpr UINT kAbortExitCode = 3;

// The loader's lock, taken without waiting (LdrLockLoaderLock's flag and
// outcome).
constexpr ULONG kLoaderLockTryOnly = 0x2;
constexpr ULONG kLoaderLockAcquired = 1;

// Whether the handler may be used: set by the first crash (kCrashing) or
// by the handler's destruction (kGone), whichever comes first.
enum State : int { kIdle, kCrashing, kGone };
std::atomic<int> g_state{kGone};
std::atomic<CrashHandler*> g_handler{nullptr};
// The first crash's thread, and what its end is: set by Serve before any
// of its work, read by a crash of that same thread inside the handler.
std::atomic<DWORD> g_serving_thread{0};
std::atomic<UINT> g_exit_code{0};
// Set once the crash's line has been written (or is being written).
std::atomic<bool> g_line_reported{false};

// Milliseconds from now until |deadline| (GetTickCount64's), 0 once past.
DWORD Remaining(ULONGLONG deadline) {
  const ULONGLONG now = ::GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// Writes |code| in hex over the |index|th kCodePlaceholder of |line|, with
// no allocation.
void FillCode(std::string& line, int index, DWORD code) {
  size_t at = line.find(kCodePlaceholder);
  for (int i = 0; i < index && at != std::string::npos; ++i) {
    at = line.find(kCodePlaceholder, at + 1);
  }
  if (at == std::string::npos) return;
  char* digit = &line[at + sizeof(kCodePlaceholder) - 2];
  for (int i = 0; i < 8; ++i, code >>= 4) {
    *digit-- = "0123456789ABCDEF"[code & 0xF];
  }
}

bool DisabledByEnvironment() {
  // Only the exact value "0" disables the handler: an unset variable gives length 0, "00" gives 2,
  // and a value too long for the buffer gives the size it needs.
  wchar_t value[4];
  const DWORD length = ::GetEnvironmentVariableW(kSwitchVariable, value, 4);
  return length == 1 && value[0] == L'0';
}

// ORVELLA_CRASH_DUMP_TIMEOUT: whole seconds, 1 to 600; else the default.
DWORD TimeoutSeconds() {
  wchar_t value[8];
  const DWORD length = ::GetEnvironmentVariableW(kTimeoutVariable, value, 8);
  // Three digits are enough for 600 and keep the sum below from overflowing. A value too long for
  // the buffer returns its needed size, which is also above 3. "120" builds up as 1, 12, 120,
  // while "0600", "601" and "0" give the default.
  if (length == 0 || length > 3) return kDefaultTimeoutSeconds;
  DWORD seconds = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (value[i] < L'0' || value[i] > L'9') return kDefaultTimeoutSeconds;
    seconds = seconds * 10 + (value[i] - L'0');
  }
  return seconds >= 1 && seconds <= kMaxTimeoutSeconds ? seconds
                                                       : kDefaultTimeoutSeconds;
}

// Writes |line| to the standard error stream, when the process has one,
// through no lock the crashed thread may hold.
void WriteToStandardError(const char* line) noexcept {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(error, line, static_cast<DWORD>(strlen(line)), &written,
                nullptr);
  }
}

// Writes |line| to the standard error stream and the debugger. After a
// stack overflow only to the standard error stream: the debugger's output
// is an exception of its own, for which the overflowed stack has no room
// left.
void Report(const char* line, DWORD code) noexcept {
  WriteToStandardError(line);
  if (code != EXCEPTION_STACK_OVERFLOW) ::OutputDebugStringA(line);
}

// The folder of this executable, with a trailing backslash; empty when it
// cannot be told.
std::wstring ExecutableFolder() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(),
                                            static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return std::wstring();
  path.resize(length);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

}  // namespace

std::unique_ptr<CrashHandler> CrashHandler::InstallUnlessDisabled(
    const std::wstring& app_id, const std::wstring& watcher_file) {
  if (DisabledByEnvironment()) return nullptr;
  std::unique_ptr<CrashDumpWriter> writer = CrashDumpWriter::Start(app_id);
  if (!writer) return nullptr;
  return std::unique_ptr<CrashHandler>(
      new CrashHandler(app_id, watcher_file, std::move(writer)));
}

CrashHandler::CrashHandler(std::wstring app_id, std::wstring watcher_file,
                           std::unique_ptr<CrashDumpWriter> writer)
    : app_id_(std::move(app_id)),
      watcher_file_(std::move(watcher_file)),
      writer_(std::move(writer)) {
  const DWORD seconds = TimeoutSeconds();
  timeout_ms_ = seconds * 1000;
  for (CrashKind kind :
       {CrashKind::kException, CrashKind::kTerminate, CrashKind::kAbort}) {
    given_up_lines_[static_cast<int>(kind)] =
        CrashLineStart(kind, 0) + "; no crash dump written: not done within " +
        std::to_string(seconds) + " s\n";
    handler_crashed_lines_[static_cast<int>(kind)] =
        CrashLineStart(kind, 0) +
        "; no crash dump written: the crash handler crashed too (exception " +
        kCodePlaceholder + ")\n";
  }
  // Found now, while no lock can be held for good: at a crash, the module
  // list (GetModuleFileNameW, GetProcAddress) is behind the loader's lock.
  const std::wstring executable_folder = ExecutableFolder();
  if (!executable_folder.empty()) {
    watcher_program_ = executable_folder + watcher_file_;
  }
  if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    lock_loader_ = reinterpret_cast<LockLoaderFunction>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "LdrLockLoaderLock")));
    unlock_loader_ =
        reinterpret_cast<UnlockLoaderFunction>(reinterpret_cast<void*>(
            ::GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  }
  ReserveStackForCrashes();
  g_handler.store(this);
  g_state.store(kIdle);
  previous_filter_ = ::SetUnhandledExceptionFilter(&Filter);
  previous_terminate_ = std::set_terminate(&OnTerminate);
  previous_abort_ = std::signal(SIGABRT, &OnAbortSignal);
}

CrashHandler::~CrashHandler() {
  int expected = kIdle;
  if (!g_state.compare_exchange_strong(expected, kGone)) {
    // A crash is being served; it ends the process.
    for (;;) ::Sleep(INFINITE);
  }
  LPTOP_LEVEL_EXCEPTION_FILTER filter =
      ::SetUnhandledExceptionFilter(previous_filter_);
  if (filter != &Filter) ::SetUnhandledExceptionFilter(filter);
  std::terminate_handler terminate = std::set_terminate(previous_terminate_);
  if (terminate != &OnTerminate) std::set_terminate(terminate);
  auto abort_handler = std::signal(SIGABRT, previous_abort_);
  if (abort_handler != &OnAbortSignal) std::signal(SIGABRT, abort_handler);
  g_handler.store(nullptr);
  StopReservingStackForCrashes();
}

void CrashHandler::StartWatcher() {
  if (watcher_owner_) return;
  std::string error = "the program's folder cannot be told";
  const std::wstring folder = CrashDumpFolderPath(app_id_, &error);
  if (!folder.empty() && !watcher_program_.empty()) {
    watcher_owner_ =
        CrashWatcher::Start(watcher_program_, app_id_, folder, &error);
  }
  if (watcher_owner_) {
    watcher_.store(watcher_owner_.get());
    return;
  }
  const std::string line = "The crash watcher cannot be started (" + error +
                           "); crash dumps are written from inside the app\n";
  Report(line.c_str(), 0);
  writer_->Prepare();
}

LONG WINAPI CrashHandler::Filter(EXCEPTION_POINTERS* exception) noexcept {
  Serve(exception, CrashKind::kException,
        exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

void CrashHandler::OnTerminate() noexcept { ServeHere(CrashKind::kTerminate); }

void CrashHandler::OnAbortSignal(int) noexcept { ServeHere(CrashKind::kAbort); }

void CrashHandler::ServeHere(CrashKind kind) noexcept {
  alignas(16) CONTEXT context = {};
  ::RtlCaptureContext(&context);
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = kAbortExceptionCode;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
  EXCEPTION_POINTERS exception = {&record, &context};
  Serve(&exception, kind, kAbortExitCode);
  // The handler is gone: the end the C run-time gives these.
  ::TerminateProcess(::GetCurrentProcess(), kAbortExitCode);
}

void CrashHandler::Serve(EXCEPTION_POINTERS* exception, CrashKind kind,
                         UINT exit_code) noexcept {
  int expected = kIdle;
  if (!g_state.compare_exchange_strong(expected, kCrashing)) {
    if (expected == kGone) return;
    if (g_serving_thread.load() == ::GetCurrentThreadId()) {
      // The handler's own work crashed on this thread (a heap the first
      // crash left corrupt, a plugin's handler of the debugger's output):
      // waiting here would hang the process for good.
      g_handler.load()->EndAfterOwnCrash(
          exception->ExceptionRecord->ExceptionCode);
    }
    // Another thread's crash is being served; it ends the process.
    for (;;) ::Sleep(INFINITE);
  }
  g_serving_thread.store(::GetCurrentThreadId());
  g_exit_code.store(exit_code);
  CrashHandler* handler = g_handler.load();
  handler->crash_kind_ = kind;
  handler->crash_code_ = exception->ExceptionRecord->ExceptionCode;
  handler->WriteAndReport(exception, kind);
  ::TerminateProcess(::GetCurrentProcess(), exit_code);
}

void CrashHandler::EndAfterOwnCrash(DWORD code) noexcept {
  if (!g_line_reported.exchange(true)) {
    std::string& line = handler_crashed_lines_[static_cast<int>(crash_kind_)];
    FillCode(line, 0, crash_code_);
    FillCode(line, 1, code);
    // Not to the debugger: its output, an exception of its own, may be what
    // crashed.
    WriteToStandardError(line.c_str());
  }
  ::TerminateProcess(::GetCurrentProcess(), g_exit_code.load());
}

void CrashHandler::WriteAndReport(EXCEPTION_POINTERS* exception,
                                  CrashKind kind) noexcept {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms_;
  CrashWatcher* watcher = watcher_.load();
  if (watcher == nullptr || !watcher->IsRunning()) {
    watcher = StartWatcherAtCrash(deadline);
  }
  if (watcher != nullptr) {
    if (const char* line =
            watcher->Dump(exception, kind, Remaining(deadline))) {
      ReportLine(line, code);
    } else {
      ReportGivenUp(kind, code);
    }
    return;
  }
  if (Remaining(deadline) == 0) {
    // The loader's lock stayed held by another thread: the writer's thread
    // could not start either.
    ReportGivenUp(kind, code);
    return;
  }
  CrashDumpTarget target;
  target.process = ::GetCurrentProcess();
  target.process_id = ::GetCurrentProcessId();
  target.exception_pointers = reinterpret_cast<uint64_t>(exception);
  target.thread_id = ::GetCurrentThreadId();
  target.kind = kind;
  target.code = code;
  CrashDumpOutcome outcome;
  if (writer_->Write(target, Remaining(deadline), &outcome)) {
    ReportLine(outcome.line.c_str(), code);
  } else {
    ReportGivenUp(kind, code);
  }
}

CrashWatcher* CrashHandler::StartWatcherAtCrash(ULONGLONG deadline) noexcept {
  if (watcher_program_.empty()) return nullptr;
  // CreateProcessW may take the loader's lock. A thread that holds it may
  // be waiting for a lock this thread holds (a thread starting up waits so
  // for the heap's lock): the lock is taken here first, tried until the
  // deadline and never waited on, so that no such thread stops this one.
  // This thread's own holds (the heap's, the loader's) let its calls pass.
  bool locked = false;
  ULONG_PTR cookie = 0;
  if (lock_loader_ != nullptr && unlock_loader_ != nullptr) {
    for (;;) {
      ULONG disposition = 0;
      if (lock_loader_(kLoaderLockTryOnly, &disposition, &cookie) >= 0 &&
          disposition == kLoaderLockAcquired) {
        locked = true;
        break;
      }
      if (Remaining(deadline) == 0) return nullptr;
      ::Sleep(1);
    }
  }
  CrashWatcher* watcher = nullptr;
  try {
    std::string error;
    // Left running to the process's end, which ends it.
    watcher =
        CrashWatcher::Start(watcher_program_, app_id_, std::wstring(), &error)
            .release();
  } catch (...) {
    watcher = nullptr;
  }
  if (locked) unlock_loader_(0, cookie);
  return watcher;
}

void CrashHandler::ReportLine(const char* line, DWORD code) noexcept {
  g_line_reported.store(true);
  Report(line, code);
}

void CrashHandler::ReportGivenUp(CrashKind kind, DWORD code) noexcept {
  std::string& line = given_up_lines_[static_cast<int>(kind)];
  FillCode(line, 0, code);
  ReportLine(line.c_str(), code);
}
