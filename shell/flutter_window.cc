/*
 * Hosts the engine's view in the application window and delays showing it until a frame is ready.
 * Creation runs from the native window through the controller and plugins to the embedded view,
 * marking a start-up phase along the way. The first frame shows the window and posts a message
 * that runs the shown callback.
 */
#include "shell/flutter_window.h"

#include <optional>
#include <utility>

#include "shell/plugin_list.h"
#include "shell/startup_phases.h"

namespace {

// Posted to the window once it is first shown; runs the shown callback.
constexpr UINT kRunShownCallback = WM_APP + 1;

}  // namespace

FlutterWindow::FlutterWindow(const flutter::EngineProject& project)
    : project_(project) {}

// Releases the controller while the other members, which its frame callback may use, still exist.
FlutterWindow::~FlutterWindow() { controller_.reset(); }

// Must be called before the first frame: the message that runs the callback is posted only if one
// is set by then.
void FlutterWindow::SetShownCallback(std::function<void()> callback) {
  shown_callback_ = std::move(callback);
}

bool FlutterWindow::OnWindowCreated() {
  if (!Win32Window::OnWindowCreated()) return false;
  MarkStartupPhase(StartupPhase::kWindowCreated);

  const RECT frame = ClientRect();
  controller_ = std::make_unique<flutter::FlutterViewController>(
      frame.right - frame.left, frame.bottom - frame.top, project_);
  if (!controller_->Engine() || !controller_->View()) return false;
  MarkStartupPhase(StartupPhase::kViewControllerCreated);

  RegisterPluginList(controller_->Engine());
  MarkStartupPhase(StartupPhase::kPluginsRegistered);
  AttachContent(controller_->View()->NativeWindow());

  controller_->Engine()->SetNextFrameCallback([this]() {
    MarkStartupPhase(StartupPhase::kFirstFrame);
    this->Show();
    MarkStartupPhase(StartupPhase::kWindowShown);
    // Run from the message loop, so the engine finishes its frame first.
    if (shown_callback_) {
      PostMessageW(GetHandle(), kRunShownCallback, 0, 0);
    }
  });
  // A frame may have finished before the callback above was set; asking for another keeps the
  // window from staying hidden.
  controller_->ForceRedraw();
  return true;
}

void FlutterWindow::OnWindowTeardown() {
  controller_.reset();
  Win32Window::OnWindowTeardown();
}

LRESULT FlutterWindow::HandleMessage(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) {
  if (message == kRunShownCallback) {
    // The member is emptied before the call, so a repeated message finds nothing to run.
    if (shown_callback_) std::exchange(shown_callback_, nullptr)();
    return 0;
  }
  if (controller_) {
    std::optional<LRESULT> result =
        controller_->HandleTopLevelWindowProc(window, message, wparam, lparam);
    if (result) return *result;
  }
  // The controller is checked again because it is null before creation and after teardown, when
  // messages still arrive.
  if (message == WM_FONTCHANGE && controller_) {
    controller_->Engine()->ReloadSystemFonts();
  }
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}
