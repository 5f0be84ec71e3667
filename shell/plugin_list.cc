#include "shell/plugin_list.h"

#include <string>

#include "plugin_api/plugin_entry_points.h"

namespace {

using PluginEntryPoint = void (*)(FlutterDesktopPluginRegistrarRef);

struct PluginRow {
  const char* registrar_name;
  PluginEntryPoint register_with_registrar;  // null: registrar only
};

// The app's plugin list (plugin_api/plugin_table.cmake), in the order the
// plugins are set up in.
const PluginRow kPluginList[] = {
#define ORVELLA_PLUGIN_ROW(registrar_name, entry_point) \
  {registrar_name, entry_point},
    ORVELLA_PLUGIN_LIST(ORVELLA_PLUGIN_ROW)
#undef ORVELLA_PLUGIN_ROW
};

}  // namespace

void RegisterPluginList(flutter::PluginRegistry* registry) {
  for (const PluginRow& row : kPluginList) {
    FlutterDesktopPluginRegistrarRef registrar =
        registry->RegistrarForPlugin(std::string(row.registrar_name));
    if (row.register_with_registrar) row.register_with_registrar(registrar);
  }
}
