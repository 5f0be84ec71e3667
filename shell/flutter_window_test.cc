// Tests of the host window against the stand-in engine on a real display:
// creation at the client size, the first-frame show, message forwarding, font
// reloads and teardown. The plugin list is replaced by a recorder here.
#include "shell/flutter_window.h"

#include <string>
#include <vector>

#include "embedding/engine_project.h"
#include "embedding/plugin_registry.h"
#include "gtest/gtest.h"
#include "shell/plugin_list.h"
#include "standin/engine/standin_control.h"
#include "standin/engine/standin_testing.h"

// The registries RegisterPluginList was called with, in order.
std::vector<flutter::PluginRegistry*> g_plugin_list_calls;

void RegisterPluginList(flutter::PluginRegistry* registry) {
  g_plugin_list_calls.push_back(registry);
}

namespace {

using standin::test::CallCounts;

void DispatchQueuedMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&message);
  }
}

class FlutterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { g_plugin_list_calls.clear(); }

  flutter::EngineProject Project() const {
    return flutter::EngineProject(project_.base_directory());
  }

  bool CreateHostWindow(FlutterWindow& window) {
    return window.Create(L"orvella", Win32Window::Point(10, 10),
                         Win32Window::Size(400, 300));
  }

  standin::test::TemporaryProject project_;
};

TEST_F(FlutterWindowTest, HiddenUntilTheFirstFrameThenShownOnce) {
  FlutterWindow window(Project());
  // The shown callback runs once, with the window already visible.
  std::vector<bool> shown_callback_saw_visible;
  window.SetShownCallback([&] {
    shown_callback_saw_visible.push_back(IsWindowVisible(window.GetHandle()));
  });
  ASSERT_TRUE(CreateHostWindow(window));
  HWND handle = window.GetHandle();
  FlutterDesktopEngineRef engine = StandinLastCreatedEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(StandinGetFrameCount(engine), 0);
  EXPECT_FALSE(IsWindowVisible(handle));

  // Plugins were registered once, with the running engine.
  EXPECT_EQ(g_plugin_list_calls.size(), 1u);

  // The view is the content, filling the client area.
  HWND view = GetWindow(handle, GW_CHILD);
  ASSERT_NE(view, nullptr);
  RECT client = window.ClientRect();
  RECT child;
  GetClientRect(view, &child);
  EXPECT_EQ(child.right, client.right);
  EXPECT_EQ(child.bottom, client.bottom);

  EXPECT_TRUE(shown_callback_saw_visible.empty());
  StandinRunPendingTasks();
  EXPECT_GE(StandinGetFrameCount(engine), 1);
  EXPECT_TRUE(IsWindowVisible(handle));
  DispatchQueuedMessages();
  EXPECT_EQ(shown_callback_saw_visible, std::vector<bool>{true});

  // A repeated next-frame signal from the engine shows nothing again.
  ShowWindow(handle, SW_HIDE);
  StandinRepeatNextFrameCallback(engine);
  StandinRequestFrame(engine);
  StandinRunPendingTasks();
  DispatchQueuedMessages();
  EXPECT_FALSE(IsWindowVisible(handle));
  EXPECT_EQ(shown_callback_saw_visible.size(), 1u);
}

TEST_F(FlutterWindowTest, ConsumedMessagesNeverReachTheBaseHandler) {
  FlutterWindow window(Project());
  ASSERT_TRUE(CreateHostWindow(window));
  // The base would destroy the window on WM_CLOSE.
  StandinConsumeTopLevelMessage(StandinLastCreatedEngine(), WM_CLOSE, 42);
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_CLOSE, 0, 0), 42);
  EXPECT_TRUE(IsWindow(window.GetHandle()));
}

TEST_F(FlutterWindowTest, FontChangeReloadsFontsOncePerMessage) {
  FlutterWindow window(Project());
  ASSERT_TRUE(CreateHostWindow(window));
  const uint64_t before = CallCounts().system_font_reloads;
  SendMessageW(window.GetHandle(), WM_FONTCHANGE, 0, 0);
  SendMessageW(window.GetHandle(), WM_FONTCHANGE, 0, 0);
  EXPECT_EQ(CallCounts().system_font_reloads - before, 2u);
}

// Closing destroys the view controller (and the engine) during WM_DESTROY;
// the window object's destructor later finds none.
TEST_F(FlutterWindowTest, CloseReleasesTheControllerOnce) {
  const uint64_t before = CallCounts().view_controller_destroys;
  {
    FlutterWindow window(Project());
    ASSERT_TRUE(CreateHostWindow(window));
    window.SetQuitWhenClosed(true);
    SendMessageW(window.GetHandle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(window.GetHandle(), nullptr);
    EXPECT_EQ(CallCounts().view_controller_destroys - before, 1u);
    EXPECT_EQ(StandinLastCreatedEngine(), nullptr);
    MSG message;
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  }
  EXPECT_EQ(CallCounts().view_controller_destroys - before, 1u);
}

TEST_F(FlutterWindowTest, MissingAssetsFailCreationWithoutPlugins) {
  FlutterWindow window(
      flutter::EngineProject(project_.base_directory() + L"-missing"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(CreateHostWindow(window));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to create view controller.\n");
  EXPECT_TRUE(g_plugin_list_calls.empty());
}

}  // namespace
