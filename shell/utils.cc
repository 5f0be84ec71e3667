#include "shell/utils.h"

#include <windows.h>

#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include <cwchar>
#include <iostream>

#include "engine_api/flutter_windows_api.h"

void OpenDebugConsole() {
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

std::vector<std::string> CommandLineArguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return {};

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(WideToUtf8(argv[i]));
  LocalFree(argv);
  return arguments;
}

std::string WideToUtf8(const wchar_t* text) {
  if (text == nullptr) return std::string();
  const int target_length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0,
                          nullptr, nullptr) -
      1;
  if (target_length <= 0) return std::string();
  const int input_length = static_cast<int>(std::wcslen(text));
  std::string utf8(target_length, '\0');
  const int converted =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, input_length,
                          &utf8[0], target_length, nullptr, nullptr);
  if (converted == 0) return std::string();
  return utf8;
}
