// FlutterViewController: creates an engine and a view of a given size
// together, owns both wrappers, and offers the host window's messages to the
// engine.
#ifndef ORVELLA_EMBEDDING_FLUTTER_VIEW_CONTROLLER_H_
#define ORVELLA_EMBEDDING_FLUTTER_VIEW_CONTROLLER_H_

#include <memory>
#include <optional>

#include "embedding/engine_project.h"
#include "embedding/flutter_engine.h"
#include "embedding/flutter_view.h"
#include "engine_api/flutter_windows_api.h"

namespace flutter {

// Owns the engine's view controller, which owns the engine itself. When
// either cannot be created, the line "Failed to create view controller." goes
// to standard error and the controller has no view (the engine wrapper still
// exists). Destruction destroys the engine's view controller (and with it the
// engine), then the view wrapper, then the engine wrapper. Main thread only.
class FlutterViewController {
 public:
  // |width| x |height| is the client-area size in pixels.
  FlutterViewController(int width, int height, const EngineProject& project);
  virtual ~FlutterViewController();
  FlutterViewController(const FlutterViewController&) = delete;
  FlutterViewController& operator=(const FlutterViewController&) = delete;

  FlutterEngine* Engine() const { return engine_.get(); }
  // Null when creation failed.
  FlutterView* View() const { return view_.get(); }

  // Asks the engine for a frame even if the UI has not asked for one.
  void ForceRedraw();

  // The message's result when the engine consumes it; nothing otherwise.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message,
                                                  WPARAM wparam, LPARAM lparam);

 private:
  FlutterDesktopViewControllerRef controller_ = nullptr;
  std::unique_ptr<FlutterEngine> engine_;
  std::unique_ptr<FlutterView> view_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_FLUTTER_VIEW_CONTROLLER_H_
