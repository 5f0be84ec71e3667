// Calls the engine library through its C interface, so that the program
// links only if the import library provides these functions.
#include <stddef.h>

#include "engine_api/flutter_windows_api.h"

int main(void) {
  FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(NULL);
  FlutterDesktopViewControllerRef controller =
      FlutterDesktopViewControllerCreate(640, 480, engine);
  FlutterDesktopViewControllerDestroy(controller);
  return 0;
}
