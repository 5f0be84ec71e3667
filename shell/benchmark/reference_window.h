// The window both start-up reference programs show: the least a Win32
// program does to put a window on the screen, reported the way the stand-in
// engine reports the host's.
#ifndef ORVELLA_SHELL_BENCHMARK_REFERENCE_WINDOW_H_
#define ORVELLA_SHELL_BENCHMARK_REFERENCE_WINDOW_H_

#include <windows.h>

#include <stdio.h>

#include <cstdint>

namespace reference_window {

// Whole milliseconds since this process was created.
inline int64_t MillisecondsSinceProcessCreation() {
  auto to_100ns = [](const FILETIME& time) {
    return (static_cast<int64_t>(time.dwHighDateTime) << 32) |
           time.dwLowDateTime;
  };
  FILETIME creation, exit_time, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user);
  GetSystemTimeAsFileTime(&now);
  return (to_100ns(now) - to_100ns(creation)) / 10000;
}

inline LRESULT CALLBACK WindowProcedure(HWND window, UINT message,
                                        WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// When the window closes: at once once shown (the start-up benchmark), or
// when it is closed from outside (the idle benchmark, which ends it).
enum class Closing { kOnceShown, kWhenClosed };

// Creates and shows a window of the class |class_name|; once it is visible,
// prints |report| (lines measured before, may be empty), "window MS" (the
// class registered and the window created, hidden) and "shown MS" on
// stdout, then closes the window the way the host does, unless |closing|
// says to wait for that. Returns the exit code: 0, or 1 when no window
// could be made.
inline int ShowWindowAndClose(HINSTANCE instance, const wchar_t* class_name,
                              const char* report,
                              Closing closing = Closing::kOnceShown) {
  WNDCLASSW window_class = {};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = class_name;
  RegisterClassW(&window_class);

  HWND window =
      CreateWindowExW(0, class_name, L"reference", WS_OVERLAPPEDWINDOW, 10, 10,
                      1280, 720, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  const int64_t created = MillisecondsSinceProcessCreation();
  ShowWindow(window, SW_SHOWNORMAL);
  if (IsWindowVisible(window)) {
    printf("%swindow %lld\nshown %lld\n", report,
           static_cast<long long>(created),
           static_cast<long long>(MillisecondsSinceProcessCreation()));
    fflush(stdout);
  }
  if (closing == Closing::kOnceShown) PostMessageW(window, WM_CLOSE, 0, 0);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace reference_window

#endif  // ORVELLA_SHELL_BENCHMARK_REFERENCE_WINDOW_H_
