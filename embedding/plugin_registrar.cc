/*
 * Wraps the engine's messenger and texture registrar for one handle and keeps adopted plugins in a
 * set, where clearing the set deletes them. Destruction is ordered by hand, because the members'
 * reverse declaration order would end the textures before the messenger.
 */
#include "embedding/plugin_registrar.h"

#include <utility>

#include "embedding/binary_messenger_impl.h"
#include "embedding/texture_registrar_impl.h"

namespace flutter {

PluginRegistrar::PluginRegistrar(FlutterDesktopPluginRegistrarRef registrar)
    : registrar_(registrar),
      messenger_(std::make_unique<BinaryMessengerImpl>(
          FlutterDesktopPluginRegistrarGetMessenger(registrar))),
      textures_(std::make_unique<TextureRegistrarImpl>(
          FlutterDesktopRegistrarGetTextureRegistrar(registrar))) {}

PluginRegistrar::~PluginRegistrar() {
  // Finds an empty set when a derived destructor has already cleared it.
  DestroyPlugins();
  messenger_.reset();
  textures_.reset();
}

void PluginRegistrar::AdoptPlugin(std::unique_ptr<Plugin> plugin) {
  plugins_.insert(std::move(plugin));
}

void PluginRegistrar::DestroyPlugins() { plugins_.clear(); }

}  // namespace flutter
