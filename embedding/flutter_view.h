// FlutterView: the engine's view, a child window that the host places in its
// top-level window.
#ifndef ORVELLA_EMBEDDING_FLUTTER_VIEW_H_
#define ORVELLA_EMBEDDING_FLUTTER_VIEW_H_

#include "engine_api/flutter_windows_api.h"

namespace flutter {

// Borrows the view handle (null is kept as it is); the engine owns the view.
class FlutterView {
 public:
  explicit FlutterView(FlutterDesktopViewRef view) : view_(view) {}
  virtual ~FlutterView() = default;
  FlutterView(const FlutterView&) = delete;
  FlutterView& operator=(const FlutterView&) = delete;

  // The view's child window.
  HWND NativeWindow() const { return FlutterDesktopViewGetHWND(view_); }

 private:
  FlutterDesktopViewRef view_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_FLUTTER_VIEW_H_
