// Test helper: starts a program with a command line that a Unix shell cannot
// express, waits for it and exits with its exit code. Each argument after the
// program is passed on (quoted when it holds a blank), with every "<D800>" in
// it replaced by a lone high surrogate, U+D800, so tests can hand the host
// ill-formed UTF-16. The child inherits the standard handles. With
// --print-exit-code the whole 32-bit exit code is also printed on standard
// output ("exit code 0xC0000005"), which Wine's exit status cuts to its low
// byte.
//
// Usage: launch_with_args [--print-exit-code] PROGRAM [ARGUMENT...]
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::wstring WithSurrogates(std::wstring text) {
  const std::wstring marker = L"<D800>";
  for (size_t at = text.find(marker); at != std::wstring::npos;
       at = text.find(marker, at + 1)) {
    text.replace(at, marker.size(), 1, static_cast<wchar_t>(0xD800));
  }
  return text;
}

std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() &&
      argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  for (wchar_t c : argument) {
    if (c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

}  // namespace

int wmain() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const bool print_exit_code =
      argc > 1 && std::wstring(argv[1]) == L"--print-exit-code";
  const int program = print_exit_code ? 2 : 1;
  if (argv == nullptr || argc < program + 1) return 125;

  std::wstring command_line = Quoted(argv[program]);
  for (int i = program + 1; i < argc; ++i) {
    command_line += L" " + Quoted(WithSurrogates(argv[i]));
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[program], &command_line[0], nullptr, nullptr, TRUE,
                      0, nullptr, nullptr, &startup, &process)) {
    return 126;
  }
  LocalFree(argv);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 127;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (print_exit_code) {
    printf("exit code 0x%08lX\n", static_cast<unsigned long>(exit_code));
    fflush(stdout);
  }
  return static_cast<int>(exit_code);
}
