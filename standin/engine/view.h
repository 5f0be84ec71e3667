// View: the stand-in engine's view, a child window (on Windows) that shows
// which frame the engine produced last.
#ifndef ORVELLA_STANDIN_ENGINE_VIEW_H_
#define ORVELLA_STANDIN_ENGINE_VIEW_H_

#include <cstdint>
#include <memory>

#include "engine_api/window_types.h"

namespace standin {

// Owns its window and destroys it, unless the window is already gone (a
// host may destroy its top-level window, and with it the view's window,
// first). Main thread only.
class View {
 public:
  // Null when the window cannot be made.
  static std::unique_ptr<View> Create(int width, int height);
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  HWND window() const { return window_; }

  void ShowFrame(int32_t frame_number);

 private:
  explicit View(HWND window) : window_(window) {}

  HWND window_;
};

}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_VIEW_H_
