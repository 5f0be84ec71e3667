/*
 * Catches exceptions nothing else handled, has a dump written, reports one line and ends the
 * process with the exception's code. The constructor reads the time limit and builds the timeout
 * message in advance, leaving little to do in the crash itself. Filter finds the installed handler
 * through g_handler, as Windows passes it only the exception.
 */
#include "shell/crash_handler.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

constexpr wchar_t kSwitchVariable[] = L"ORVELLA_CRASH_DUMPS";

std::atomic<CrashHandler*> g_handler{nullptr};
std::atomic<bool> g_crashing{false};

constexpr wchar_t kTimeoutVariable[] = L"ORVELLA_CRASH_DUMP_TIMEOUT";
constexpr DWORD kDefaultTimeoutSeconds = 5;
constexpr DWORD kMaxTimeoutSeconds = 600;
constexpr char kCodePlaceholder[] = "0x00000000";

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

// Writes |line| to the standard error stream (when the process has one) and
// the debugger, through no lock the crashed thread may hold.
void Report(const char* line) {
  const DWORD length = static_cast<DWORD>(strlen(line));
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(error, line, length, &written, nullptr);
  }
  ::OutputDebugStringA(line);
}

}  // namespace

std::unique_ptr<CrashHandler> CrashHandler::InstallUnlessDisabled() {
  if (DisabledByEnvironment()) return nullptr;
  std::unique_ptr<CrashDumpWriter> writer = CrashDumpWriter::Start();
  if (!writer) return nullptr;
  return std::unique_ptr<CrashHandler>(new CrashHandler(std::move(writer)));
}

CrashHandler::CrashHandler(std::unique_ptr<CrashDumpWriter> writer)
    : writer_(std::move(writer)) {
  const DWORD seconds = TimeoutSeconds();
  timeout_ms_ = seconds * 1000;
  given_up_line_ = std::string("Crashed with exception ") + kCodePlaceholder +
                   "; no crash dump written: not done within " +
                   std::to_string(seconds) + " s\n";
  // Stored before the filter is set, so that a crash right after finds the handler.
  g_handler.store(this);
  previous_ = ::SetUnhandledExceptionFilter(&Filter);
}

CrashHandler::~CrashHandler() {
  LPTOP_LEVEL_EXCEPTION_FILTER current =
      ::SetUnhandledExceptionFilter(previous_);
  // Setting a filter is how the current one is learned. If another was installed later, it is put
  // back.
  if (current != &Filter) ::SetUnhandledExceptionFilter(current);
  g_handler.store(nullptr);
}

void CrashHandler::PrepareDumpWriter() { writer_->Prepare(); }

LONG WINAPI CrashHandler::Filter(EXCEPTION_POINTERS* exception) noexcept {
  CrashHandler* handler = g_handler.load();
  // A later filter may still call this one after the handler is gone; the exception is then passed
  // on.
  if (handler == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  // g_crashing is never cleared, so later crashing threads sleep until the process ends. A crash
  // on the dump thread stops there too, and the first thread's wait then times out.
  if (g_crashing.exchange(true)) {
    for (;;) ::Sleep(INFINITE);
  }
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  CrashDumpWriter::Outcome outcome;
  if (handler->writer_->Write(exception, ::GetCurrentThreadId(),
                              handler->timeout_ms_, &outcome)) {
    Report(outcome.line.c_str());
  } else {
    handler->ReportGivenUp(code);
  }
  ::TerminateProcess(::GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

void CrashHandler::ReportGivenUp(DWORD code) noexcept {
  // The placeholder's size is 11 with its null, so this points at index 9, its last digit. Digits
  // are filled in from the right: 0xC0000005 writes 5, six zeros, then C, stopping short of the
  // "x".
  char* digit = &given_up_line_[given_up_line_.find(kCodePlaceholder) +
                                sizeof(kCodePlaceholder) - 2];
  for (int i = 0; i < 8; ++i, code >>= 4) {
    *digit-- = "0123456789ABCDEF"[code & 0xF];
  }
  Report(given_up_line_.c_str());
}
