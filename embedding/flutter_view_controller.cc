/*
 * Creates the engine wrapper, moves ownership of the engine to the native view controller and
 * wraps the resulting view. Failure leaves the native controller and the view null and does not
 * throw, so callers test View().
 */
#include "embedding/flutter_view_controller.h"

#include <iostream>

namespace flutter {

FlutterViewController::FlutterViewController(int width, int height,
                                             const EngineProject& project)
    : engine_(std::make_unique<FlutterEngine>(project)) {
  // From here on the engine belongs to the engine's view controller; its
  // creation also runs the engine.
  FlutterDesktopEngineRef engine = engine_->ReleaseHandle();
  if (engine != nullptr) {
    controller_ = FlutterDesktopViewControllerCreate(width, height, engine);
  }
  // Covers both failures, since the handle is still null when the engine was missing.
  if (controller_ == nullptr) {
    std::cerr << "Failed to create view controller." << std::endl;
    return;
  }
  view_ = std::make_unique<FlutterView>(
      FlutterDesktopViewControllerGetView(controller_));
}

FlutterViewController::~FlutterViewController() {
  // Both wrappers then hold stale handles, but neither destructor uses them: the view's is
  // defaulted and the engine wrapper has given up ownership.
  if (controller_ != nullptr) FlutterDesktopViewControllerDestroy(controller_);
  view_.reset();
  engine_.reset();
}

void FlutterViewController::ForceRedraw() {
  FlutterDesktopViewControllerForceRedraw(controller_);
}

std::optional<LRESULT> FlutterViewController::HandleTopLevelWindowProc(
    HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (!FlutterDesktopViewControllerHandleTopLevelWindowProc(
          controller_, window, message, wparam, lparam, &result)) {
    // Kept apart from a consumed message whose result is 0.
    return std::nullopt;
  }
  return result;
}

}  // namespace flutter
