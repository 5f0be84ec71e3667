// Used only while the build has no Firebase core plugin: its entry point then
// does nothing, so the plugin list keeps its row and its order.
#include "engine_api/flutter_windows_api.h"

extern "C" void FirebaseCorePluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef /*registrar*/) {}
