// RegistrarManager: the process-wide owner of one PluginRegistrarWindows per
// engine registrar handle, kept until the engine destroys the registrar.
#ifndef ORVELLA_EMBEDDING_REGISTRAR_MANAGER_H_
#define ORVELLA_EMBEDDING_REGISTRAR_MANAGER_H_

#include <map>
#include <memory>

#include "embedding/plugin_registrar_windows.h"
#include "engine_api/flutter_windows_api.h"

namespace flutter {

// Made on first use and never destroyed. Main thread only: the map has no
// lock.
class RegistrarManager {
 public:
  static RegistrarManager& Instance();

  RegistrarManager(const RegistrarManager&) = delete;
  RegistrarManager& operator=(const RegistrarManager&) = delete;

  // The one wrapper for |registrar|, made on the first call. Every call
  // (re)installs ForgetRegistrar as the registrar's destruction handler.
  PluginRegistrarWindows* WrapperFor(
      FlutterDesktopPluginRegistrarRef registrar);

  // The engine's destruction handler: destroys the wrapper of |registrar| and
  // with it the plugins it owns. A registrar without a wrapper is ignored.
  static void ForgetRegistrar(FlutterDesktopPluginRegistrarRef registrar);

 private:
  RegistrarManager() = default;

  std::map<FlutterDesktopPluginRegistrarRef,
           std::unique_ptr<PluginRegistrarWindows>>
      wrappers_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_REGISTRAR_MANAGER_H_
