#include "shell/crash_handler.h"

#include <atomic>
#include <cstring>

namespace {

constexpr wchar_t kSwitchVariable[] = L"ORVELLA_CRASH_DUMPS";

std::atomic<CrashHandler*> g_handler{nullptr};
std::atomic<bool> g_crashing{false};

bool DisabledByEnvironment() {
  wchar_t value[4];
  const DWORD length = ::GetEnvironmentVariableW(kSwitchVariable, value, 4);
  return length == 1 && value[0] == L'0';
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

// The line for a dump given up on, made without the heap or the C run-time
// (the crashed thread may hold their locks).
void ReportGivenUp(DWORD code) {
  char line[] =
      "Crashed with exception 0x00000000; no crash dump written: not done "
      "within 5 seconds\n";
  static_assert(kCrashDumpTimeoutMs == 5000, "the line says 5 seconds");
  char* digit = strchr(line, 'x') + 8;
  for (int i = 0; i < 8; ++i, code >>= 4) {
    *digit-- = "0123456789ABCDEF"[code & 0xF];
  }
  Report(line);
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
  g_handler.store(this);
  previous_ = ::SetUnhandledExceptionFilter(&Filter);
}

CrashHandler::~CrashHandler() {
  LPTOP_LEVEL_EXCEPTION_FILTER current =
      ::SetUnhandledExceptionFilter(previous_);
  if (current != &Filter) ::SetUnhandledExceptionFilter(current);
  g_handler.store(nullptr);
}

LONG WINAPI CrashHandler::Filter(EXCEPTION_POINTERS* exception) noexcept {
  CrashHandler* handler = g_handler.load();
  if (handler == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  if (g_crashing.exchange(true)) {
    for (;;) ::Sleep(INFINITE);
  }
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  CrashDumpWriter::Outcome outcome;
  if (handler->writer_->Write(exception, ::GetCurrentThreadId(),
                              kCrashDumpTimeoutMs, &outcome)) {
    Report(outcome.line.c_str());
  } else {
    ReportGivenUp(code);
  }
  ::TerminateProcess(::GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}
