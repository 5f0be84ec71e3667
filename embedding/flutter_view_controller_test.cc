// FlutterViewController and FlutterView against the stand-in engine: the
// engine and view made together, the next-frame callback, top-level window
// messages, failure, and destruction.

#include "embedding/flutter_view_controller.h"

#include <memory>

#include "embedding/engine_project.h"
#include "gtest/gtest.h"
#include "standin/engine/standin_control.h"
#include "standin/engine/standin_testing.h"

namespace flutter {
namespace {

using standin::test::CallCounts;

class FlutterViewControllerTest : public ::testing::Test {
 protected:
  // Each call launches a new engine, so StandinLastCreatedEngine called right afterwards returns
  // the one behind this controller.
  std::unique_ptr<FlutterViewController> MakeController() {
    return std::make_unique<FlutterViewController>(
        640, 480, EngineProject(project_.base_directory()));
  }

  standin::test::TemporaryProject project_;
};

TEST_F(FlutterViewControllerTest, MakesTheEngineAndItsView) {
  auto controller = MakeController();
  ASSERT_NE(controller->View(), nullptr);
  EXPECT_NE(controller->View()->NativeWindow(), nullptr);
  ASSERT_NE(controller->Engine(), nullptr);
  EXPECT_NE(controller->Engine()->Messenger(), nullptr);
  FlutterDesktopEngineRef handle = StandinLastCreatedEngine();
  ASSERT_NE(handle, nullptr);
  // Reaches the window by two routes, through a plugin's registrar and through the view wrapper,
  // and expects the same one.
  EXPECT_EQ(FlutterDesktopViewGetHWND(FlutterDesktopPluginRegistrarGetView(
                controller->Engine()->RegistrarForPlugin("Plugin"))),
            controller->View()->NativeWindow());
}

TEST_F(FlutterViewControllerTest, DestructionNeverDestroysTheEngineItself) {
  auto controller = MakeController();
  // Taken after construction, so the differences below count only what destruction does.
  const StandinCallCounts before = CallCounts();
  controller.reset();
  const StandinCallCounts after = CallCounts();
  EXPECT_EQ(after.view_controller_destroys - before.view_controller_destroys,
            1u);
  // The engine ends through its view controller; a direct destroy from the wrapper as well would
  // be a second shutdown.
  EXPECT_EQ(after.engine_destroys, before.engine_destroys);
  EXPECT_EQ(StandinLastCreatedEngine(), nullptr);  // gone with its controller
}

TEST_F(FlutterViewControllerTest, NextFrameCallbackFiresOnce) {
  auto controller = MakeController();
  FlutterDesktopEngineRef handle = StandinLastCreatedEngine();
  int shown = 0;
  controller->Engine()->SetNextFrameCallback([&shown] { ++shown; });
  // Only requests a frame. The callback cannot run until the pending tasks do, which is why the
  // count is still 0 here.
  controller->ForceRedraw();
  EXPECT_EQ(shown, 0);  // frames come through the main thread's loop

  StandinRunPendingTasks();
  // A lower bound, because the number of frames drawn is not what matters; the callback count is
  // exact.
  EXPECT_GE(StandinGetFrameCount(handle), 1);
  EXPECT_EQ(shown, 1);
  // Another signal for the same registration, and later frames, do nothing.
  EXPECT_TRUE(StandinRepeatNextFrameCallback(handle));
  controller->ForceRedraw();
  StandinRunPendingTasks();
  EXPECT_EQ(shown, 1);

  // A new registration fires after the next frame.
  controller->Engine()->SetNextFrameCallback([&shown] { shown += 10; });
  controller->ForceRedraw();
  StandinRunPendingTasks();
  // 1 from the first callback plus 10 from the second. If the first had run again, the total would
  // be higher.
  EXPECT_EQ(shown, 11);
}

TEST_F(FlutterViewControllerTest, TopLevelMessagesTheEngineConsumes) {
  auto controller = MakeController();
  constexpr UINT kConsumed = 0x0401;
  // Sets the engine up to consume this one message with the result 77. That value must come back
  // unchanged, while the next message number must give no result at all, not 0.
  StandinConsumeTopLevelMessage(StandinLastCreatedEngine(), kConsumed, 77);
  HWND window = controller->View()->NativeWindow();
  EXPECT_EQ(controller->HandleTopLevelWindowProc(window, kConsumed, 0, 0), 77);
  EXPECT_EQ(controller->HandleTopLevelWindowProc(window, kConsumed + 1, 0, 0),
            std::nullopt);
}

TEST_F(FlutterViewControllerTest, MissingAssetsFailWithOneLine) {
  const StandinCallCounts before = CallCounts();
  ::testing::internal::CaptureStderr();
  FlutterViewController controller(
      640, 480, EngineProject(project_.base_directory() + L"-missing"));
  // The whole output is compared, so the engine wrapper must not add a line of its own when
  // creation fails.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to create view controller.\n");
  EXPECT_EQ(controller.View(), nullptr);
  // The wrapper exists even without an engine behind it, so the missing messenger is how a caller
  // can tell.
  ASSERT_NE(controller.Engine(), nullptr);
  EXPECT_EQ(controller.Engine()->Messenger(), nullptr);
  // With no engine, the constructor skips the native view controller call instead of passing null
  // to it.
  EXPECT_EQ(CallCounts().view_controller_creates,
            before.view_controller_creates);
}

}  // namespace
}  // namespace flutter
