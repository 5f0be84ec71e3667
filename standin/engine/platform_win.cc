// The stand-in engine on Windows. One message-only window of the engine,
// made on the main thread, runs the task queue when woken by a posted message
// (so tasks run from whatever message loop the thread runs) and parks each
// new view window until the host moves it into its own window. Message-only,
// it costs no window of the desktop's (under Wine, no X window) at start-up.

#include "util/win32_handle_win.h"

#include <shellscalingapi.h>

#include <atomic>
#include <string>

#include "standin/engine/platform.h"
#include "standin/engine/task_queue.h"

namespace standin {
namespace platform {
namespace {

constexpr wchar_t kEngineWindowClass[] = L"OrvellaStandinEngine";
constexpr wchar_t kViewWindowClass[] = L"OrvellaStandinEngineView";
constexpr UINT kRunTasksMessage = WM_APP + 1;

// Made by AttachMainThread; never destroyed.
std::atomic<HWND> engine_window{nullptr};

HMODULE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) noexcept {
  if (message == kRunTasksMessage) {
    MainThreadQueue::Instance().RunPending();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// BeginPaint / EndPaint for a scope.
class ScopedPaint {
 public:
  explicit ScopedPaint(HWND window)
      : window_(window), dc_(::BeginPaint(window, &paint_)) {}
  ~ScopedPaint() { ::EndPaint(window_, &paint_); }
  ScopedPaint(const ScopedPaint&) = delete;
  ScopedPaint& operator=(const ScopedPaint&) = delete;

  HDC dc() const { return dc_; }

 private:
  HWND window_;
  PAINTSTRUCT paint_;
  HDC dc_;
};

// Shows the window's text, one line per '\n', on a plain background.
void PaintView(HWND window) {
  ScopedPaint paint(window);
  RECT area;
  ::GetClientRect(window, &area);
  ::FillRect(paint.dc(), &area, ::GetSysColorBrush(COLOR_APPWORKSPACE));
  std::wstring text(::GetWindowTextLengthW(window) + 1, L'\0');
  text.resize(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
  ::SetBkMode(paint.dc(), TRANSPARENT);
  ::SetTextColor(paint.dc(), ::GetSysColor(COLOR_WINDOWTEXT));
  ::InflateRect(&area, -16, -16);
  ::DrawTextW(paint.dc(), text.c_str(), static_cast<int>(text.size()), &area,
              DT_LEFT | DT_TOP | DT_NOPREFIX);
}

LRESULT CALLBACK ViewWindowProc(HWND window, UINT message, WPARAM wparam,
                                LPARAM lparam) noexcept {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers the whole client area
    case WM_PAINT:
      PaintView(window);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ThisModule();
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = name;
  ::RegisterClassExW(&window_class);
}

}  // namespace

bool DirectoryExists(const wchar_t* path) {
  const DWORD attributes = ::GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

UINT DpiForMonitor(HMONITOR monitor) {
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (SUCCEEDED(
          ::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) &&
      dpi_x != 0) {
    return dpi_x;
  }
  return 96;
}

void AttachMainThread() {
  if (engine_window.load() != nullptr) return;
  RegisterWindowClass(kEngineWindowClass, &EngineWindowProc);
  RegisterWindowClass(kViewWindowClass, &ViewWindowProc);
  engine_window =
      ::CreateWindowExW(0, kEngineWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                        nullptr, ThisModule(), nullptr);
}

void WakeMainThread() {
  HWND window = engine_window.load();
  if (window != nullptr) ::PostMessageW(window, kRunTasksMessage, 0, 0);
}

bool DispatchWindowMessages() {
  constexpr int kMaxMessages = 10000;
  int dispatched = 0;
  MSG message;
  while (dispatched < kMaxMessages &&
         ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Not ours to take: leave it for the thread's own loop.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
    ++dispatched;
  }
  return dispatched > 0;
}

HWND CreateViewWindow(int width, int height) {
  return ::CreateWindowExW(
      0, kViewWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
      width, height, engine_window.load(), nullptr, ThisModule(), nullptr);
}

void DestroyViewWindow(HWND window) {
  if (::IsWindow(window)) ::DestroyWindow(window);
}

void ShowViewText(HWND window, const std::wstring& text) {
  ::SetWindowTextW(window, text.c_str());
  ::InvalidateRect(window, nullptr, FALSE);
}

}  // namespace platform
}  // namespace standin
