# The app's native plugins, in the order the host registers them (ascending
# registrar name). One row per plugin:
#   registrar name | entry point called with the registrar | module
# where the module is the plugin module's file name without ".dll",
# "(executable)" for a plugin that lives in orvella.exe, or "(none)" for a
# name whose registrar is only requested (its entry point is "(none)" too).
# The registration code, the entry-point declarations, the modules the host
# links and ships and the stand-in modules are all made from these rows.
set(ORVELLA_PLUGIN_TABLE
  "ConnectivityPlusWindowsPlugin|ConnectivityPlusWindowsPluginRegisterWithRegistrar|connectivity_plus_plugin"
  "FirebaseCorePluginCApi|FirebaseCorePluginCApiRegisterWithRegistrar|(executable)"
  "MediaKitLibsWindowsVideoPluginCApi|MediaKitLibsWindowsVideoPluginCApiRegisterWithRegistrar|media_kit_libs_windows_video_plugin"
  "MediaKitVideoPluginCApi|MediaKitVideoPluginCApiRegisterWithRegistrar|media_kit_video_plugin"
  "PermissionHandlerWindowsPlugin|PermissionHandlerWindowsPluginRegisterWithRegistrar|permission_handler_windows_plugin"
  "ScreenBrightnessWindowsPlugin|ScreenBrightnessWindowsPluginRegisterWithRegistrar|screen_brightness_windows_plugin"
  "ScreenRetrieverWindowsPluginCApi|ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar|screen_retriever_windows_plugin"
  "SentryFlutterPlugin|(none)|(none)"
  "SharePlusWindowsPluginCApi|SharePlusWindowsPluginCApiRegisterWithRegistrar|share_plus_plugin"
  "UrlLauncherWindows|UrlLauncherWindowsRegisterWithRegistrar|url_launcher_windows_plugin"
  "WindowManagerPlugin|WindowManagerPluginRegisterWithRegistrar|window_manager_plugin"
)
