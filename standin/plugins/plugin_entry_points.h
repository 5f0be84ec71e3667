// The entry points of the nine external plugin modules the host imports.
// Each takes the engine's registrar for its plugin name and sets the plugin
// up with it; in this project they are served by our stand-in modules.
#ifndef ORVELLA_STANDIN_PLUGINS_PLUGIN_ENTRY_POINTS_H_
#define ORVELLA_STANDIN_PLUGINS_PLUGIN_ENTRY_POINTS_H_

#include "engine_api/flutter_windows_api.h"

#ifdef ORVELLA_PLUGIN_MODULE_BUILD
#define ORVELLA_PLUGIN_EXPORT __declspec(dllexport)
#else
#define ORVELLA_PLUGIN_EXPORT __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// connectivity_plus_plugin.dll
ORVELLA_PLUGIN_EXPORT void ConnectivityPlusWindowsPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
// media_kit_libs_windows_video_plugin.dll
ORVELLA_PLUGIN_EXPORT void
MediaKitLibsWindowsVideoPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
// media_kit_video_plugin.dll
ORVELLA_PLUGIN_EXPORT void MediaKitVideoPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
// permission_handler_windows_plugin.dll
ORVELLA_PLUGIN_EXPORT void PermissionHandlerWindowsPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
// screen_brightness_windows_plugin.dll
ORVELLA_PLUGIN_EXPORT void ScreenBrightnessWindowsPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
// screen_retriever_windows_plugin.dll
ORVELLA_PLUGIN_EXPORT void
ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
// share_plus_plugin.dll
ORVELLA_PLUGIN_EXPORT void SharePlusWindowsPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
// url_launcher_windows_plugin.dll
ORVELLA_PLUGIN_EXPORT void UrlLauncherWindowsRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
// window_manager_plugin.dll
ORVELLA_PLUGIN_EXPORT void WindowManagerPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ORVELLA_STANDIN_PLUGINS_PLUGIN_ENTRY_POINTS_H_
