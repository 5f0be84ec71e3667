/*
 * Wraps one platform window: Create makes it and puts up a first text, ShowFrame replaces that
 * text from a frame number, and the destructor gives the window back to the platform layer.
 */
#include "standin/engine/view.h"

#include <string>

#include "standin/engine/platform.h"
#include "standin/engine/scripted_run.h"

namespace standin {

std::unique_ptr<View> View::Create(int width, int height) {
  HWND window = platform::CreateViewWindow(width, height);
  if (window == nullptr) return nullptr;
  std::unique_ptr<View> view(new View(window));
  platform::ShowViewText(window, L"orvella\nstand-in engine");
  return view;
}

View::~View() { platform::DestroyViewWindow(window_); }

void View::ShowFrame(int32_t frame_number) {
  platform::ShowViewText(window_, scripted_run::ViewText(frame_number));
}

}  // namespace standin
