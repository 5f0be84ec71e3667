// The stand-in engine on Windows: the view is a real child window that a
// host can adopt, and frames and callbacks come through the thread's own
// message loop.

#include "util/win32_handle_win.h"

#include "engine_api/flutter_windows_api.h"
#include "gtest/gtest.h"
#include "standin/engine/standin_control.h"
#include "standin/engine/standin_testing.h"

namespace {

struct WindowTraits {
  using Handle = HWND;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle window) {
    if (::IsWindow(window)) ::DestroyWindow(window);
  }
};
using ScopedWindow = orvella::ScopedHandle<WindowTraits>;

// A plain top-level window standing in for the host's.
ScopedWindow MakeHostWindow() {
  return ScopedWindow(::CreateWindowExW(
      0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
      nullptr, ::GetModuleHandleW(nullptr), nullptr));
}

class StandinEngineWinTest : public ::testing::Test {
 protected:
  FlutterDesktopViewControllerRef MakeController(int width, int height) {
    const std::wstring assets = project_.assets_path();
    FlutterDesktopEngineProperties properties = {};
    properties.assets_path = assets.c_str();
    properties.entry_point = "";
    return FlutterDesktopViewControllerCreate(
        width, height, FlutterDesktopEngineCreate(&properties));
  }

  standin::test::TemporaryProject project_;
};

TEST_F(StandinEngineWinTest, ViewIsAChildWindowTheHostCanAdopt) {
  FlutterDesktopViewControllerRef controller = MakeController(320, 200);
  ASSERT_NE(controller, nullptr);
  HWND view = FlutterDesktopViewGetHWND(
      FlutterDesktopViewControllerGetView(controller));
  ASSERT_TRUE(::IsWindow(view));
  EXPECT_NE(::GetWindowLongPtrW(view, GWL_STYLE) & WS_CHILD, 0);
  RECT client;
  ::GetClientRect(view, &client);
  EXPECT_EQ(client.right - client.left, 320);
  EXPECT_EQ(client.bottom - client.top, 200);

  ScopedWindow host = MakeHostWindow();
  ASSERT_TRUE(host.IsValid());
  ::SetParent(view, host.Get());
  EXPECT_EQ(::GetAncestor(view, GA_ROOT), host.Get());

  // The host's window may go first, taking the view's window with it.
  host.Reset();
  EXPECT_FALSE(::IsWindow(view));
  FlutterDesktopViewControllerDestroy(controller);
}

TEST_F(StandinEngineWinTest, FramesComeThroughTheThreadsMessageLoop) {
  FlutterDesktopViewControllerRef controller = MakeController(100, 100);
  FlutterDesktopEngineRef engine = StandinLastCreatedEngine();
  FlutterDesktopEngineSetNextFrameCallback(
      engine, [](void*) { ::PostQuitMessage(0); }, nullptr);
  // Bound the loop: a timer ends it if the frame never comes.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 5000, nullptr);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.hwnd == nullptr) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  ::KillTimer(nullptr, timer);
  EXPECT_EQ(StandinGetFrameCount(engine), 1);
  FlutterDesktopViewControllerDestroy(controller);
}

TEST_F(StandinEngineWinTest, ReportsTheMonitorsDpi) {
  HMONITOR monitor =
      ::MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONEAREST);
  HDC screen = ::GetDC(nullptr);
  const int system_dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  EXPECT_EQ(FlutterDesktopGetDpiForMonitor(monitor),
            static_cast<UINT>(system_dpi));
}

}  // namespace
