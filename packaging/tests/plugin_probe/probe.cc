// Calls every entry point of the app's plugin list, so that the program
// links only if each module's import library provides its entry point.
#include "plugin_api/plugin_entry_points.h"

extern "C" void FirebaseCorePluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef /*registrar*/) {}

int main() {
  using EntryPoint = void (*)(FlutterDesktopPluginRegistrarRef);
  const EntryPoint entry_points[] = {
#define PROBE_ROW(registrar_name, entry_point) entry_point,
      ORVELLA_PLUGIN_LIST(PROBE_ROW)
#undef PROBE_ROW
  };
  for (EntryPoint entry_point : entry_points) {
    if (entry_point) entry_point(nullptr);
  }
  return 0;
}
