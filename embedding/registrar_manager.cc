#include "embedding/registrar_manager.h"

#include <utility>

#include "embedding/internal/callback_guard.h"

namespace flutter {

RegistrarManager& RegistrarManager::Instance() {
  static RegistrarManager* const instance = new RegistrarManager();
  return *instance;
}

PluginRegistrarWindows* RegistrarManager::WrapperFor(
    FlutterDesktopPluginRegistrarRef registrar) {
  // The wrapper is built before the lookup; on a repeated call it is a spare
  // that is dropped on return (it has no handlers or plugins yet, so dropping
  // it changes nothing in the engine).
  auto wrapper = std::make_unique<PluginRegistrarWindows>(registrar);
  auto entry = wrappers_.try_emplace(registrar, std::move(wrapper)).first;
  FlutterDesktopPluginRegistrarSetDestructionHandler(registrar,
                                                     &ForgetRegistrar);
  return entry->second.get();
}

void RegistrarManager::ForgetRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  internal::RunCallback("a registrar destruction handler",
                        [&] { Instance().wrappers_.erase(registrar); });
}

}  // namespace flutter
