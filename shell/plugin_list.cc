#include "shell/plugin_list.h"

#include <string>

#include "standin/plugins/plugin_entry_points.h"

// Lives in this program (the Firebase core plugin).
extern "C" void FirebaseCorePluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

namespace {

using PluginEntryPoint = void (*)(FlutterDesktopPluginRegistrarRef);

struct PluginRow {
  const char* registrar_name;
  PluginEntryPoint register_with_registrar;  // null: registrar only
};

// In ascending order of registrar name; the order plugins are set up in.
const PluginRow kPluginList[] = {
    {"ConnectivityPlusWindowsPlugin",
     ConnectivityPlusWindowsPluginRegisterWithRegistrar},
    {"FirebaseCorePluginCApi", FirebaseCorePluginCApiRegisterWithRegistrar},
    {"MediaKitLibsWindowsVideoPluginCApi",
     MediaKitLibsWindowsVideoPluginCApiRegisterWithRegistrar},
    {"MediaKitVideoPluginCApi", MediaKitVideoPluginCApiRegisterWithRegistrar},
    {"PermissionHandlerWindowsPlugin",
     PermissionHandlerWindowsPluginRegisterWithRegistrar},
    {"ScreenBrightnessWindowsPlugin",
     ScreenBrightnessWindowsPluginRegisterWithRegistrar},
    {"ScreenRetrieverWindowsPluginCApi",
     ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar},
    {"SentryFlutterPlugin", nullptr},
    {"SharePlusWindowsPluginCApi",
     SharePlusWindowsPluginCApiRegisterWithRegistrar},
    {"UrlLauncherWindows", UrlLauncherWindowsRegisterWithRegistrar},
    {"WindowManagerPlugin", WindowManagerPluginRegisterWithRegistrar},
};

}  // namespace

void RegisterPluginList(flutter::PluginRegistry* registry) {
  for (const PluginRow& row : kPluginList) {
    FlutterDesktopPluginRegistrarRef registrar =
        registry->RegistrarForPlugin(std::string(row.registrar_name));
    if (row.register_with_registrar) row.register_with_registrar(registrar);
  }
}
