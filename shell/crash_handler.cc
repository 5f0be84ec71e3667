#include "shell/crash_handler.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <string>

#include "shell/crash_dump_folder.h"
#include "util/text_conversion.h"

namespace {

constexpr wchar_t kSwitchVariable[] = L"ORVELLA_CRASH_DUMPS";
constexpr wchar_t kTimeoutVariable[] = L"ORVELLA_CRASH_DUMP_TIMEOUT";
constexpr DWORD kDefaultTimeoutSeconds = 5;
constexpr DWORD kMaxTimeoutSeconds = 600;
constexpr char kCodePlaceholder[] = "0x00000000";
// How std::terminate and abort() end a process in the C run-time.
constexpr UINT kAbortExitCode = 3;

// Whether the handler may be used: set by the first crash (kCrashing) or
// by the handler's destruction (kGone), whichever comes first.
enum State : int { kIdle, kCrashing, kGone };
std::atomic<int> g_state{kGone};
std::atomic<CrashHandler*> g_handler{nullptr};

bool DisabledByEnvironment() {
  wchar_t value[4];
  const DWORD length = ::GetEnvironmentVariableW(kSwitchVariable, value, 4);
  return length == 1 && value[0] == L'0';
}

// ORVELLA_CRASH_DUMP_TIMEOUT: whole seconds, 1 to 600; else the default.
DWORD TimeoutSeconds() {
  wchar_t value[8];
  const DWORD length = ::GetEnvironmentVariableW(kTimeoutVariable, value, 8);
  if (length == 0 || length > 3) return kDefaultTimeoutSeconds;
  DWORD seconds = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (value[i] < L'0' || value[i] > L'9') return kDefaultTimeoutSeconds;
    seconds = seconds * 10 + (value[i] - L'0');
  }
  return seconds >= 1 && seconds <= kMaxTimeoutSeconds ? seconds
                                                       : kDefaultTimeoutSeconds;
}

// Writes |line| to the standard error stream (when the process has one) and
// the debugger, through no lock the crashed thread may hold. After a stack
// overflow only to the standard error stream: the debugger's output is an
// exception of its own, for which the overflowed stack has no room left.
void Report(const char* line, DWORD code) noexcept {
  const DWORD length = static_cast<DWORD>(strlen(line));
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(error, line, length, &written, nullptr);
  }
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
  }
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
}

void CrashHandler::StartWatcher() {
  if (watcher_owner_) return;
  std::string error;
  const std::wstring folder = CrashDumpFolderPath(app_id_, &error);
  const std::wstring executable_folder = ExecutableFolder();
  if (!folder.empty() && !executable_folder.empty()) {
    watcher_owner_ = CrashWatcher::Start(executable_folder + watcher_file_,
                                         app_id_, folder, &error);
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
    // Another thread's crash is being served; it ends the process.
    for (;;) ::Sleep(INFINITE);
  }
  g_handler.load()->WriteAndReport(exception, kind);
  ::TerminateProcess(::GetCurrentProcess(), exit_code);
}

void CrashHandler::WriteAndReport(EXCEPTION_POINTERS* exception,
                                  CrashKind kind) noexcept {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  CrashWatcher* watcher = watcher_.load();
  if (watcher != nullptr && watcher->IsRunning()) {
    if (const char* line = watcher->Dump(exception, kind, timeout_ms_)) {
      Report(line, code);
    } else {
      ReportGivenUp(kind, code);
    }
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
  if (writer_->Write(target, timeout_ms_, &outcome)) {
    Report(outcome.line.c_str(), code);
  } else {
    ReportGivenUp(kind, code);
  }
}

void CrashHandler::ReportGivenUp(CrashKind kind, DWORD code) noexcept {
  std::string& line = given_up_lines_[static_cast<int>(kind)];
  char* digit =
      &line[line.find(kCodePlaceholder) + sizeof(kCodePlaceholder) - 2];
  DWORD digits = code;
  for (int i = 0; i < 8; ++i, digits >>= 4) {
    *digit-- = "0123456789ABCDEF"[digits & 0xF];
  }
  Report(line.c_str(), code);
}
