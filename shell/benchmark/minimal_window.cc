// The first reference for the start-up benchmark: the least a Win32 program
// does to put a window on the screen. It creates and shows a window, prints
// "shown MS" (whole milliseconds from the process's creation to the window
// being visible, the figure the stand-in engine reports for the host), then
// closes the window the way the host does and exits with code 0. With the
// argument "--stay" (the idle benchmark) the window stays until it is
// closed.
#include <windows.h>

#include <cwchar>

#include "shell/benchmark/reference_window.h"

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE, wchar_t* command_line,
                      int) {
  const bool stay = wcsstr(command_line, L"--stay") != nullptr;
  return reference_window::ShowWindowAndClose(
      instance, L"ORVELLA_MINIMAL_WINDOW", "",
      stay ? reference_window::Closing::kWhenClosed
           : reference_window::Closing::kOnceShown);
}
