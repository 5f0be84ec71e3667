// PluginRegistrarWindows: the plugin registrar of the Windows embedding,
// which also gives plugins the engine's view.
#ifndef ORVELLA_EMBEDDING_PLUGIN_REGISTRAR_WINDOWS_H_
#define ORVELLA_EMBEDDING_PLUGIN_REGISTRAR_WINDOWS_H_

#include <memory>

#include "embedding/flutter_view.h"
#include "embedding/plugin_registrar.h"

namespace flutter {

// A PluginRegistrar that also owns a view wrapper over the registrar's view
// handle (null while the engine has no view). Destruction destroys the
// plugins first, then the view wrapper, then the rest as PluginRegistrar
// does.
class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef registrar);
  ~PluginRegistrarWindows() override;

  FlutterView* View() const { return view_.get(); }

 private:
  std::unique_ptr<FlutterView> view_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_PLUGIN_REGISTRAR_WINDOWS_H_
