// PluginRegistry: where plugins get the engine's registrar handle for their
// name. FlutterEngine is the one implementation.
#ifndef ORVELLA_EMBEDDING_PLUGIN_REGISTRY_H_
#define ORVELLA_EMBEDDING_PLUGIN_REGISTRY_H_

#include <string>

#include "engine_api/flutter_windows_api.h"

namespace flutter {

class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;

  // The engine's registrar for |plugin_name| (one per name), or null.
  virtual FlutterDesktopPluginRegistrarRef RegistrarForPlugin(
      const std::string& plugin_name) = 0;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_PLUGIN_REGISTRY_H_
