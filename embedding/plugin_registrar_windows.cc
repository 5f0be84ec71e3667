/*
 * Adds a view wrapper to the base registrar; the destructor clears the plugins itself because
 * view_ is gone before the base destructor runs.
 */
#include "embedding/plugin_registrar_windows.h"

namespace flutter {

PluginRegistrarWindows::PluginRegistrarWindows(
    FlutterDesktopPluginRegistrarRef registrar)
    : PluginRegistrar(registrar),
      view_(std::make_unique<FlutterView>(
          FlutterDesktopPluginRegistrarGetView(registrar))) {}

PluginRegistrarWindows::~PluginRegistrarWindows() {
  DestroyPlugins();  // while the view still exists
}

}  // namespace flutter
