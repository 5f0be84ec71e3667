/*
 * Takes the arguments from the process's wide command line, not from argv, and switches standard
 * input and output to binary mode.
 */
#include "tools/inspect/platform.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>

#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

// shellapi.h needs the declarations of windows.h before it.
#include <shellapi.h>

namespace orvella {
namespace inspect {

std::vector<std::string> Utf8Arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  // Entry 0 is the program name. The strings share one allocation with the array, so a single
  // LocalFree after the loop releases them all.
  for (int i = 1; i < count; ++i) {
    arguments.push_back(firebase::NativeToUtf8(
        wide[i], static_cast<int>(std::wcslen(wide[i]))));
  }
  ::LocalFree(wide);
  return arguments;
}

void UseBinaryStandardStreams() {
  // In text mode the C runtime would turn "\r\n" into "\n" on input and the reverse on output.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace inspect
}  // namespace orvella
