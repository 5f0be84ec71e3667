// FlutterWindow: the application's top-level window, which hosts the UI
// engine's view as its content and shows itself on the engine's first frame.
#ifndef ORVELLA_SHELL_FLUTTER_WINDOW_H_
#define ORVELLA_SHELL_FLUTTER_WINDOW_H_

#include <functional>
#include <memory>

#include "embedding/engine_project.h"
#include "embedding/flutter_view_controller.h"
#include "shell/win32_window.h"

// A Win32Window that, once its native window exists, creates the view
// controller (and with it the engine) at the client size, registers the
// plugins, embeds the view and stays hidden until the first frame. The
// engine sees every window message first. The controller is released when
// the native window is destroyed, so the engine is gone before the message
// loop ends. Main thread only.
class FlutterWindow : public Win32Window {
 public:
  // Keeps its own copy of |project|.
  explicit FlutterWindow(const flutter::EngineProject& project);
  ~FlutterWindow() override;

  // |callback| runs once, on the main thread, from the message loop soon
  // after the window is first shown: the place for work that start-up can
  // leave until then.
  void SetShownCallback(std::function<void()> callback);

 protected:
  bool OnWindowCreated() override;
  void OnWindowTeardown() override;
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam,
                        LPARAM lparam) override;

 private:
  flutter::EngineProject project_;
  std::unique_ptr<flutter::FlutterViewController> controller_;
  std::function<void()> shown_callback_;
};

#endif  // ORVELLA_SHELL_FLUTTER_WINDOW_H_
