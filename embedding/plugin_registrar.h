// Plugin and PluginRegistrar: what a plugin gets from the engine for its
// registrar handle (a messenger and a texture registrar), and the owner of
// the plugin objects, so that plugins live exactly as long as their registrar.
#ifndef ORVELLA_EMBEDDING_PLUGIN_REGISTRAR_H_
#define ORVELLA_EMBEDDING_PLUGIN_REGISTRAR_H_

#include <memory>
#include <set>

#include "embedding/binary_messenger.h"
#include "embedding/texture_registrar.h"
#include "engine_api/flutter_windows_api.h"

namespace flutter {

// Base of the plugin objects a registrar owns.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// Borrows the registrar handle; owns a messenger and a texture registrar over
// the engine's handles for it (null handles are wrapped as they are), and the
// adopted plugins. Destruction destroys the plugins first, while the
// messenger and texture registrar still exist, then the messenger, then the
// texture registrar. Main thread only.
class PluginRegistrar {
 public:
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef registrar);
  virtual ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }
  BinaryMessenger* Messenger() const { return messenger_.get(); }
  TextureRegistrar* Textures() const { return textures_.get(); }

  // Takes ownership of |plugin| until this registrar is destroyed.
  void AdoptPlugin(std::unique_ptr<Plugin> plugin);

 protected:
  // Destroys the adopted plugins now; derived registrars call it first in
  // their destructors, so plugins go before anything the registrar offers.
  void DestroyPlugins();

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  std::unique_ptr<BinaryMessenger> messenger_;
  std::unique_ptr<TextureRegistrar> textures_;
  std::set<std::unique_ptr<Plugin>> plugins_;  // ordered by address
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_PLUGIN_REGISTRAR_H_
