#include "shell/flutter_window.h"

#include <optional>
#include <utility>

#include "shell/plugin_list.h"
#include "shell/startup_phases.h"

FlutterWindow::FlutterWindow(const flutter::EngineProject& project)
    : project_(project) {}

FlutterWindow::~FlutterWindow() { controller_.reset(); }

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
    if (shown_callback_) shown_callback_();
  });
  controller_->ForceRedraw();
  return true;
}

void FlutterWindow::OnWindowTeardown() {
  controller_.reset();
  Win32Window::OnWindowTeardown();
}

LRESULT FlutterWindow::HandleMessage(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) {
  if (controller_) {
    std::optional<LRESULT> result =
        controller_->HandleTopLevelWindowProc(window, message, wparam, lparam);
    if (result) return *result;
  }
  if (message == WM_FONTCHANGE && controller_) {
    controller_->Engine()->ReloadSystemFonts();
  }
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}
