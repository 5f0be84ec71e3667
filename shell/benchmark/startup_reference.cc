// The second reference of the start-up benchmark: what the host must do
// before it can show anything, without the host's own work. It imports ten
// do-nothing modules built like the host's own (standing for the engine
// library and the nine plugin modules), initialises COM for the main thread
// as the host does, then creates and shows a window. It prints "entry MS"
// (the loader's work done), "com MS" and "shown MS", whole milliseconds from
// the process's creation, then closes the window and exits with code 0.
#include <windows.h>

#include <objbase.h>
#include <stdio.h>

#include <cstdint>

// The ten modules' exports (reference_module.cc); calling them makes the
// executable import every module.
extern "C" {
__declspec(dllimport) void OrvellaReferenceModule0(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule1(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule2(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule3(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule4(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule5(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule6(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule7(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule8(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule9(void* registrar);
}

namespace {

constexpr const wchar_t kClassName[] = L"ORVELLA_STARTUP_REFERENCE";

int64_t FileTimeTo100ns(const FILETIME& time) {
  return (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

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
  const int64_t entry = MillisecondsSinceProcessCreation();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int64_t com_initialized = MillisecondsSinceProcessCreation();
  using ModuleEntry = void (*)(void*);
  const ModuleEntry module_entries[] = {
      &OrvellaReferenceModule0, &OrvellaReferenceModule1,
      &OrvellaReferenceModule2, &OrvellaReferenceModule3,
      &OrvellaReferenceModule4, &OrvellaReferenceModule5,
      &OrvellaReferenceModule6, &OrvellaReferenceModule7,
      &OrvellaReferenceModule8, &OrvellaReferenceModule9};
  for (ModuleEntry module_entry : module_entries) module_entry(nullptr);

  WNDCLASSW window_class = {};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kClassName;
  RegisterClassW(&window_class);

  HWND window =
      CreateWindowExW(0, kClassName, L"reference", WS_OVERLAPPEDWINDOW, 10, 10,
                      1280, 720, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  if (IsWindowVisible(window)) {
    printf("entry %lld\ncom %lld\nshown %lld\n", static_cast<long long>(entry),
           static_cast<long long>(com_initialized),
           static_cast<long long>(MillisecondsSinceProcessCreation()));
    fflush(stdout);
  }
  PostMessageW(window, WM_CLOSE, 0, 0);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CoUninitialize();
  return 0;
}
