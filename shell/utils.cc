/*
 * Opens a console for diagnostics and turns the process's command line into UTF-8 strings. A cheap
 * scan of the raw line decides whether the system's splitter is needed at all; if so, it is looked
 * up at run time and each argument after the program path is converted. Failures give empty
 * results, not errors.
 */
#include "shell/utils.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>

#include <cwchar>
#include <iostream>

#include "engine_api/flutter_windows_api.h"
#include "util/system_function_win.h"

namespace {

using CommandLineToArgvWFunction = wchar_t**(WINAPI*)(const wchar_t*, int*);

}  // namespace

void OpenDebugConsole() {
  // Fails when the process already has a console; the streams then stay as they are.
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout)) {
    _dup2(_fileno(stdout), 1);
  }
  if (freopen_s(&unused, "CONOUT$", "w", stderr)) {
    _dup2(_fileno(stdout), 2);
  }
  std::ios::sync_with_stdio(true);
  FlutterDesktopResyncOutputStreams();
}

bool HasArgumentsAfterProgramPath(const wchar_t* command_line) {
  const wchar_t* rest = command_line;
  if (*rest == L'"') {
    ++rest;
    while (*rest != L'\0' && *rest != L'"') ++rest;
    // An unterminated quote stops the scan at the null, which must not be stepped over.
    if (*rest == L'"') ++rest;
  } else {
    while (*rest != L'\0' && *rest != L' ' && *rest != L'\t') ++rest;
  }
  while (*rest == L' ' || *rest == L'\t') ++rest;
  return *rest != L'\0';
}

std::vector<std::string> CommandLineArguments() {
  const wchar_t* command_line = GetCommandLineW();
  // Most starts have no arguments; shell32.dll, which splits the command
  // line, and the libraries it brings are then not loaded before the window.
  if (!HasArgumentsAfterProgramPath(command_line)) return {};
  static const CommandLineToArgvWFunction command_line_to_argv =
      orvella::SystemFunction<CommandLineToArgvWFunction>(L"shell32.dll",
                                                          "CommandLineToArgvW");
  if (command_line_to_argv == nullptr) return {};
  int argc = 0;
  wchar_t** argv = command_line_to_argv(command_line, &argc);
  if (argv == nullptr) return {};

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(WideToUtf8(argv[i]));
  // The pointers and strings share one block, freed only after every argument has been copied.
  LocalFree(argv);
  return arguments;
}

std::string WideToUtf8(const wchar_t* text) {
  if (text == nullptr) return std::string();
  // Length -1 makes the count include the terminator: "é" gives 3, less 1 is 2. Failure gives -1
  // and empty text 0, and both return empty below.
  const int target_length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0,
                          nullptr, nullptr) -
      1;
  if (target_length <= 0) return std::string();
  // An explicit length leaves the terminator out, so the second call fills exactly target_length
  // bytes.
  const int input_length = static_cast<int>(std::wcslen(text));
  std::string utf8(target_length, '\0');
  const int converted =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, input_length,
                          &utf8[0], target_length, nullptr, nullptr);
  if (converted == 0) return std::string();
  return utf8;
}
