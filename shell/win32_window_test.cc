// Tests of the top-level window base on a real display (under Wine with an
// X server in the Windows build's test run).
#include "shell/win32_window.h"

#include <memory>

#include "engine_api/flutter_windows_api.h"
#include "gtest/gtest.h"
#include "shell/resources/resource.h"

namespace {

// Win32Window does not expose its class name, so it is repeated here. If the two spellings differ,
// ClassRegistered stays false and the lifetime test fails at its first registration check.
constexpr wchar_t kClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

// Looks the class up under the executable's module handle. The lookup fails, and this returns
// false, once the class has been unregistered.
bool ClassRegistered() {
  WNDCLASSEXW info = {};
  info.cbSize = sizeof(info);
  return GetClassInfoExW(GetModuleHandleW(nullptr), kClassName, &info) != 0;
}

// Drops every queued message; true when one of them was WM_QUIT.
bool DrainMessagesSawQuit() {
  bool quit = false;
  MSG message;
  // PeekMessageW, unlike GetMessageW, returns nonzero for WM_QUIT too, so the loop runs until the
  // queue is empty and WM_QUIT has to be recognised by its number.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) quit = true;
    // Dispatching helps the loop end: PM_REMOVE does not take WM_PAINT off the queue, which stays
    // pending until a window procedure validates the area.
    DispatchMessageW(&message);
  }
  return quit;
}

// Turns creation down at the last step, when the native window already exists, so that Create has
// to report false.
class RefusingWindow : public Win32Window {
 protected:
  bool OnWindowCreated() override { return false; }
};

// Counts teardown calls.
class CountingWindow : public Win32Window {
 public:
  // Runs on over the whole life of the object, across several Create calls, so a test compares two
  // readings instead of expecting an absolute value.
  int teardowns = 0;

 protected:
  void OnWindowTeardown() override { ++teardowns; }
};

// The width and height of |icon|'s image; 0 x 0 for no icon.
SIZE IconSize(HICON icon) {
  ICONINFO info = {};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return {0, 0};
  BITMAP bitmap = {};
  // The colour bitmap is preferred; an icon without one has only its mask to measure.
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap),
             &bitmap);
  // GetIconInfo creates new bitmaps for the caller, so both must be deleted here or each call
  // would leak them. The icon itself is left alone.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return {bitmap.bmWidth, bitmap.bmHeight};
}

// Pixels per logical unit on the monitor nearest to the point: 144 DPI gives 144 / 96.0 = 1.5. The
// nearest-monitor flag yields a monitor even for a point that lies on none.
double ScaleFactorAt(int x, int y) {
  const POINT point = {x, y};
  return FlutterDesktopGetDpiForMonitor(
             MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST)) /
         96.0;
}

// The message queue belongs to the thread and outlives each test. Emptying it afterwards keeps a
// leftover WM_QUIT from being seen by the next test.
class Win32WindowTest : public ::testing::Test {
 protected:
  void TearDown() override { DrainMessagesSawQuit(); }
};

TEST_F(Win32WindowTest, CreatesHiddenWindowAtDpiScaledPlace) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"orvella", Win32Window::Point(10, 10),
                            Win32Window::Size(320, 240)));
  HWND handle = window.GetHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(IsWindowVisible(handle));

  // The expected values are cut to whole pixels, not rounded. At 120 DPI the scale is 1.25, so the
  // position 10 becomes 12.5 and then 12, while 320 x 240 becomes 400 x 300.
  const double scale = ScaleFactorAt(10, 10);
  RECT rect;
  GetWindowRect(handle, &rect);
  EXPECT_EQ(rect.left, static_cast<int>(10 * scale));
  EXPECT_EQ(rect.top, static_cast<int>(10 * scale));
  EXPECT_EQ(rect.right - rect.left, static_cast<int>(320 * scale));
  EXPECT_EQ(rect.bottom - rect.top, static_cast<int>(240 * scale));

  wchar_t title[32] = {};
  GetWindowTextW(handle, title, 32);
  EXPECT_STREQ(title, L"orvella");
  const LONG style = GetWindowLongW(handle, GWL_STYLE);
  // WS_OVERLAPPEDWINDOW combines several style bits. Comparing the masked value with the whole
  // constant demands all of them, where a nonzero test would accept any one.
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);

  // Show reports the visibility before the call: false for the hidden
  // window, true once it is shown.
  EXPECT_FALSE(window.Show());
  EXPECT_TRUE(IsWindowVisible(handle));
  EXPECT_TRUE(window.Show());
  EXPECT_TRUE(IsWindowVisible(handle));
}

TEST_F(Win32WindowTest, ContentFillsClientAreaAfterResize) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"content", Win32Window::Point(20, 20),
                            Win32Window::Size(300, 200)));
  // The child starts at 5 x 5 pixels, so it can match the client area only if AttachContent
  // resizes it.
  HWND content = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0,
                                 5, 5, window.GetHandle(), nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(content, nullptr);
  window.AttachContent(content);
  EXPECT_EQ(GetParent(content), window.GetHandle());

  auto expect_content_fills_client = [&]() {
    RECT client = window.ClientRect();
    RECT child;
    GetWindowRect(content, &child);
    // GetWindowRect answers in screen coordinates, while the client rectangle starts at 0, 0. The
    // count of 2 converts the RECT as its two corner points, which makes the two rectangles
    // comparable.
    MapWindowPoints(HWND_DESKTOP, window.GetHandle(),
                    reinterpret_cast<POINT*>(&child), 2);
    EXPECT_EQ(child.left, client.left);
    EXPECT_EQ(child.top, client.top);
    EXPECT_EQ(child.right, client.right);
    EXPECT_EQ(child.bottom, client.bottom);
  };
  expect_content_fills_client();

  // The size is that of the outer window in pixels, and the zero position is ignored because of
  // SWP_NOMOVE. The content is not attached again, so only the window's own resize handling can
  // move it.
  SetWindowPos(window.GetHandle(), nullptr, 0, 0, 420, 330,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client = window.ClientRect();
  // Makes sure the resize took effect before the content is compared. At 96 DPI the first window
  // was 300 wide including its borders, so its client area was narrower than that.
  ASSERT_GT(client.right, 300);
  expect_content_fills_client();
}

// Before, attaching the content to the hidden window activated the window,
// ahead of its showing, to give the content the focus.
TEST_F(Win32WindowTest, ContentGetsFocusWhenShownNotBefore) {
  // Runs both orders of Show and AttachContent, each with a new window. The order must not change
  // the end state, but in the hidden case neither activation nor focus may come before Show.
  for (const bool shown_first : {false, true}) {
    SCOPED_TRACE(shown_first ? "attached to a shown window"
                             : "attached to a hidden window");
    Win32Window window;
    ASSERT_TRUE(window.Create(L"focus", Win32Window::Point(20, 20),
                              Win32Window::Size(300, 200)));
    HWND handle = window.GetHandle();
    if (shown_first) window.Show();
    HWND content =
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5,
                        handle, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(content, nullptr);
    window.AttachContent(content);
    if (!shown_first) {
      EXPECT_NE(GetActiveWindow(), handle);
      EXPECT_NE(GetFocus(), content);
      window.Show();
    }
    EXPECT_EQ(GetActiveWindow(), handle);
    EXPECT_EQ(GetFocus(), content);
  }
}

TEST_F(Win32WindowTest, DpiChangeMovesToSuggestedRectangle) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"dpi", Win32Window::Point(10, 10),
                            Win32Window::Size(300, 200)));
  // The size is what 300 x 200 becomes at 144 DPI: times 1.5, so 450 x 300, with the far corner at
  // 490, 350. The window must take this rectangle as it is, without scaling it again.
  RECT suggested = {40, 50, 40 + 450, 50 + 300};
  // SendMessageW returns only after the window procedure has handled the message, so the pointer
  // to the local rectangle stays valid and the new position can be read at once.
  SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  RECT rect;
  GetWindowRect(window.GetHandle(), &rect);
  EXPECT_EQ(rect.left, 40);
  EXPECT_EQ(rect.top, 50);
  EXPECT_EQ(rect.right, 490);
  EXPECT_EQ(rect.bottom, 350);
}

// The class stays registered while any window object lives, and is gone
// once the last one is destroyed.
// Both class icons are the application's own images at the system's sizes:
// the small one is the icon's small image, not one derived from the large.
TEST_F(Win32WindowTest, ClassCarriesTheAppIconAtBothSizes) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"icons", Win32Window::Point(10, 10),
                            Win32Window::Size(200, 100)));
  HWND handle = window.GetHandle();
  // Reads the icons from the window class rather than from this window.
  const auto large =
      reinterpret_cast<HICON>(GetClassLongPtrW(handle, GCLP_HICON));
  const auto small =
      reinterpret_cast<HICON>(GetClassLongPtrW(handle, GCLP_HICONSM));
  const SIZE large_size = IconSize(large);
  const SIZE small_size = IconSize(small);
  EXPECT_EQ(large_size.cx, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(large_size.cy, GetSystemMetrics(SM_CYICON));
  EXPECT_EQ(small_size.cx, GetSystemMetrics(SM_CXSMICON));
  EXPECT_EQ(small_size.cy, GetSystemMetrics(SM_CYSMICON));
  // With LR_SHARED, loading the same resource at the same size again returns the same handle.
  // Equal handles therefore show that the small icon was loaded from IDI_APP_ICON at exactly this
  // size. A shared icon must not be destroyed, so there is no cleanup.
  EXPECT_EQ(small, LoadImageW(GetModuleHandleW(nullptr),
                              MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON,
                              GetSystemMetrics(SM_CXSMICON),
                              GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

TEST_F(Win32WindowTest, ClassLivesAsLongAsTheLastWindowObject) {
  // Holds only if no earlier test left a window object alive.
  EXPECT_EQ(Win32Window::ActiveWindowCount(), 0);
  auto first = std::make_unique<Win32Window>();
  auto second = std::make_unique<Win32Window>();
  // Objects are counted, not native windows: the count is already 2 before either Create.
  EXPECT_EQ(Win32Window::ActiveWindowCount(), 2);
  ASSERT_TRUE(first->Create(L"a", Win32Window::Point(0, 0),
                            Win32Window::Size(100, 100)));
  ASSERT_TRUE(second->Create(L"b", Win32Window::Point(0, 0),
                             Win32Window::Size(100, 100)));
  EXPECT_TRUE(ClassRegistered());

  // The user closing a window does not unregister the class while the
  // object lives.
  DestroyWindow(first->GetHandle());
  EXPECT_EQ(first->GetHandle(), nullptr);
  EXPECT_TRUE(ClassRegistered());

  first.reset();
  EXPECT_TRUE(ClassRegistered());
  // The count falls from 1 to 0 here, and that is what unregisters the class.
  second.reset();
  EXPECT_EQ(Win32Window::ActiveWindowCount(), 0);
  EXPECT_FALSE(ClassRegistered());

  // A later window registers it again.
  Win32Window third;
  ASSERT_TRUE(third.Create(L"c", Win32Window::Point(0, 0),
                           Win32Window::Size(100, 100)));
  EXPECT_TRUE(ClassRegistered());
}

TEST_F(Win32WindowTest, SecondCreateReplacesTheFirstWindow) {
  CountingWindow window;
  ASSERT_TRUE(window.Create(L"one", Win32Window::Point(0, 0),
                            Win32Window::Size(100, 100)));
  HWND first = window.GetHandle();
  // Taken after the first Create, so that teardown calls made during it do not count towards the
  // replacement.
  const int teardowns_before = window.teardowns;
  ASSERT_TRUE(window.Create(L"two", Win32Window::Point(0, 0),
                            Win32Window::Size(100, 100)));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(window.GetHandle()));
  // Once by Destroy itself and once by the destroy message.
  EXPECT_EQ(window.teardowns - teardowns_before, 2);
}

TEST_F(Win32WindowTest, QuitMessageOnlyWhenAsked) {
  {
    Win32Window window;
    ASSERT_TRUE(window.Create(L"stay", Win32Window::Point(0, 0),
                              Win32Window::Size(100, 100)));
    // Clears what creation queued, so that the next check sees only what the destruction posts.
    DrainMessagesSawQuit();
    DestroyWindow(window.GetHandle());
    EXPECT_FALSE(DrainMessagesSawQuit());
  }
  {
    Win32Window window;
    ASSERT_TRUE(window.Create(L"quit", Win32Window::Point(0, 0),
                              Win32Window::Size(100, 100)));
    window.SetQuitWhenClosed(true);
    DrainMessagesSawQuit();
    // Takes the route of a user closing the window, whereas the block above destroys it directly.
    // The call is synchronous, so the handle must already be null on the next line.
    SendMessageW(window.GetHandle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(window.GetHandle(), nullptr);
    EXPECT_TRUE(DrainMessagesSawQuit());
  }
}

TEST_F(Win32WindowTest, RefusedCreationFails) {
  RefusingWindow window;
  EXPECT_FALSE(window.Create(L"no", Win32Window::Point(0, 0),
                             Win32Window::Size(100, 100)));
}

}  // namespace
