#include "shell/win32_window.h"

#include "engine_api/flutter_windows_api.h"
#include "shell/resources/resource.h"
#include "util/system_function_win.h"

namespace {

constexpr const wchar_t kWindowClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

constexpr const wchar_t kThemeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t kLightThemeValue[] = L"AppsUseLightTheme";

// Live Win32Window objects; main thread only.
int32_t g_active_window_count = 0;

using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
using RegGetValueFunction = LSTATUS(WINAPI*)(HKEY, LPCWSTR, LPCWSTR, DWORD,
                                             LPDWORD, PVOID, LPDWORD);
using DwmSetWindowAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID,
                                                       DWORD);

// The address of |name| in |module| as a function pointer of type T; null
// when the module or the function is missing.
template <typename T>
T FindFunction(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<T>(
      reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Scales a logical coordinate, truncating toward zero.
int Scale(int logical, double scale_factor) {
  return static_cast<int>(logical * scale_factor);
}

// Lets the system scale the non-client area for the monitor's DPI, where the
// system offers it (Windows 10 1607 and later). user32.dll is loaded already
// (the executable imports it), so no library is loaded for this.
void EnableFullDpiSupportIfAvailable(HWND window) {
  auto enable_non_client_dpi_scaling =
      FindFunction<EnableNonClientDpiScalingFunction>(
          GetModuleHandleW(L"user32.dll"), "EnableNonClientDpiScaling");
  if (enable_non_client_dpi_scaling) enable_non_client_dpi_scaling(window);
}

// DwmSetWindowAttribute, or null where dwmapi.dll cannot be loaded. The
// library is not a KnownDLL: imported by name, the one in the application's
// folder (writable in the ZIP layout) would be loaded instead of the
// system's, so it is looked up in System32 only, once.
DwmSetWindowAttributeFunction DwmSetWindowAttributeIfAvailable() {
  static const DwmSetWindowAttributeFunction function =
      orvella::SystemFunction<DwmSetWindowAttributeFunction>(
          L"dwmapi.dll", "DwmSetWindowAttribute");
  return function;
}

// RegGetValueW, or null where advapi32.dll cannot be loaded. COM's libraries
// have loaded advapi32.dll by the time a window exists, so the lookup finds
// it in memory. Imported instead, it would be the first library the loader
// resolves for the executable, ahead of ole32.dll, and under Wine the
// import's upper-case name makes the loader search the application's folder
// and System32 by listing them, which cost every start about a millisecond.
RegGetValueFunction RegGetValueIfAvailable() {
  static const RegGetValueFunction function =
      orvella::SystemFunction<RegGetValueFunction>(L"advapi32.dll",
                                                   "RegGetValueW");
  return function;
}

// The application's icon at the system metrics' size for |width_metric| and
// |height_metric|; shared, so never destroyed. Null without the resource.
HICON LoadAppIcon(HINSTANCE instance, int width_metric, int height_metric) {
  return static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON,
                 GetSystemMetrics(width_metric),
                 GetSystemMetrics(height_metric), LR_SHARED));
}

// Whether the window class is registered. Made on first use and kept for the
// life of the process; main thread only.
class WindowClassRegistry {
 public:
  static WindowClassRegistry& Instance() {
    static WindowClassRegistry* registry = new WindowClassRegistry();
    return *registry;
  }

  // Registers the class unless it is marked registered. A failed
  // registration still marks it: window creation then fails instead.
  const wchar_t* GetWindowClass() {
    if (!registered_) {
      WNDCLASSEXW window_class = {};
      window_class.cbSize = sizeof(window_class);
      window_class.style = CS_HREDRAW | CS_VREDRAW;
      window_class.lpfnWndProc = Win32Window::WindowProcedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.hIcon =
          LoadAppIcon(window_class.hInstance, SM_CXICON, SM_CYICON);
      // Taken from the icon's own small image: left out, the system would
      // load the large one again to derive it.
      window_class.hIconSm =
          LoadAppIcon(window_class.hInstance, SM_CXSMICON, SM_CYSMICON);
      window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      window_class.lpszClassName = kWindowClassName;
      RegisterClassExW(&window_class);
      registered_ = true;
    }
    return kWindowClassName;
  }

  void UnregisterWindowClass() {
    UnregisterClassW(kWindowClassName, nullptr);
    registered_ = false;
  }

 private:
  WindowClassRegistry() = default;

  bool registered_ = false;
};

}  // namespace

Win32Window::Win32Window() { ++g_active_window_count; }

Win32Window::~Win32Window() {
  --g_active_window_count;
  Destroy();
}

int Win32Window::ActiveWindowCount() { return g_active_window_count; }

bool Win32Window::Create(const std::wstring& title, const Point& origin,
                         const Size& size) {
  Destroy();

  const wchar_t* window_class =
      WindowClassRegistry::Instance().GetWindowClass();

  const POINT target_point = {static_cast<LONG>(origin.x),
                              static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
  const UINT dpi = FlutterDesktopGetDpiForMonitor(monitor);
  const double scale_factor = dpi / 96.0;

  HWND window = CreateWindowExW(
      0, window_class, title.c_str(), WS_OVERLAPPEDWINDOW,
      Scale(origin.x, scale_factor), Scale(origin.y, scale_factor),
      Scale(size.width, scale_factor), Scale(size.height, scale_factor),
      nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window) return false;

  ApplyTitleBarTheme(window);
  return OnWindowCreated();
}

bool Win32Window::Show() {
  return ShowWindow(window_handle_, SW_SHOWNORMAL) != 0;
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message,
                                              WPARAM wparam,
                                              LPARAM lparam) noexcept {
  try {
    if (message == WM_NCCREATE) {
      auto* create_struct = reinterpret_cast<CREATESTRUCTW*>(lparam);
      auto* that = static_cast<Win32Window*>(create_struct->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(that));
      EnableFullDpiSupportIfAvailable(window);
      if (that) that->window_handle_ = window;
    } else if (auto* that = reinterpret_cast<Win32Window*>(
                   GetWindowLongPtrW(window, GWLP_USERDATA))) {
      return that->HandleMessage(window, message, wparam, lparam);
    }
  } catch (...) {
    // No exception may cross into the system's message dispatch; the message
    // then gets the default handling.
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      window_handle_ = nullptr;
      OnWindowTeardown();
      if (g_active_window_count == 0) {
        WindowClassRegistry::Instance().UnregisterWindowClass();
      }
      if (quit_when_closed_) PostQuitMessage(0);
      return 0;

    case WM_SIZE: {
      RECT rect = ClientRect();
      if (content_) {
        MoveWindow(content_, rect.left, rect.top, rect.right - rect.left,
                   rect.bottom - rect.top, TRUE);
      }
      return 0;
    }

    case WM_ACTIVATE:
      if (content_) SetFocus(content_);
      return 0;

    case WM_DPICHANGED: {
      auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left,
                   suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplyTitleBarTheme(window);
      return 0;
  }
  return DefWindowProcW(window_handle_, message, wparam, lparam);
}

void Win32Window::Destroy() {
  OnWindowTeardown();
  if (window_handle_) {
    DestroyWindow(window_handle_);
    window_handle_ = nullptr;
  }
  if (g_active_window_count == 0) {
    WindowClassRegistry::Instance().UnregisterWindowClass();
  }
}

void Win32Window::AttachContent(HWND content) {
  content_ = content;
  SetParent(content, window_handle_);
  RECT rect = ClientRect();
  MoveWindow(content, rect.left, rect.top, rect.right - rect.left,
             rect.bottom - rect.top, TRUE);
  // SetFocus would activate a hidden window (and start its input context)
  // before anything is on the screen; showing activates it anyway, and the
  // WM_ACTIVATE that brings gives the content the focus.
  if (IsWindowVisible(window_handle_)) SetFocus(content);
}

RECT Win32Window::ClientRect() const {
  RECT rect = {};
  GetClientRect(window_handle_, &rect);
  return rect;
}

void Win32Window::SetQuitWhenClosed(bool quit_when_closed) {
  quit_when_closed_ = quit_when_closed;
}

bool Win32Window::OnWindowCreated() { return true; }

void Win32Window::OnWindowTeardown() {}

void Win32Window::ApplyTitleBarTheme(HWND window) {
  DWORD light_mode = 0;
  DWORD light_mode_size = sizeof(light_mode);
  auto get_value = RegGetValueIfAvailable();
  if (!get_value) return;
  const LSTATUS result =
      get_value(HKEY_CURRENT_USER, kThemeKey, kLightThemeValue,
                RRF_RT_REG_DWORD, nullptr, &light_mode, &light_mode_size);
  if (result != ERROR_SUCCESS) return;
  auto set_window_attribute = DwmSetWindowAttributeIfAvailable();
  if (!set_window_attribute) return;
  BOOL enable_dark_mode = light_mode == 0;
  set_window_attribute(window, kDwmUseImmersiveDarkMode, &enable_dark_mode,
                       sizeof(enable_dark_mode));
}
