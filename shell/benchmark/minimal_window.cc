// The reference for the start-up benchmark: the least a Win32 program does
// to put a window on the screen. It creates and shows a window, prints
// "shown MS" (whole milliseconds from the process's creation to the window
// being visible, the figure the stand-in engine reports for the host), then
// closes the window the way the host does and exits with code 0.
#include <windows.h>

#include <stdio.h>

#include <cstdint>

namespace {

constexpr const wchar_t kClassName[] = L"ORVELLA_MINIMAL_WINDOW";

int64_t FileTimeTo100ns(const FILETIME& time) {
  return (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Whole milliseconds since this process was created.
int64_t MillisecondsSinceProcessCreation() {
  FILETIME creation, exit_time, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user);
  GetSystemTimeAsFileTime(&now);
  return (FileTimeTo100ns(now) - FileTimeTo100ns(creation)) / 10000;
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                 LPARAM lparam) noexcept {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int) {
  WNDCLASSW window_class = {};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kClassName;
  RegisterClassW(&window_class);

  HWND window =
      CreateWindowExW(0, kClassName, L"minimal", WS_OVERLAPPEDWINDOW, 10, 10,
                      1280, 720, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  if (IsWindowVisible(window)) {
    printf("shown %lld\n",
           static_cast<long long>(MillisecondsSinceProcessCreation()));
    fflush(stdout);
  }
  PostMessageW(window, WM_CLOSE, 0, 0);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
