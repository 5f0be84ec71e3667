// Conversions between the engine interface's opaque handles and the stand-in
// objects behind them. Each handle is the address of its object.
#ifndef ORVELLA_STANDIN_ENGINE_HANDLES_H_
#define ORVELLA_STANDIN_ENGINE_HANDLES_H_

#include <memory>

#include "engine_api/flutter_windows_api.h"
#include "standin/engine/engine.h"
#include "standin/engine/messenger.h"
#include "standin/engine/texture_registrar.h"
#include "standin/engine/view.h"

namespace standin {

// What a view controller handle stands for: the engine it took over.
struct ViewController {
  // Sole owner of the engine: deleting a ViewController destroys its engine with it, unless the
  // pointer was moved out before.
  std::unique_ptr<Engine> engine;
};

// The cast changes only the type, with no lookup or check. The handle must come from AsHandle on
// an object of the same kind that still exists. A null handle gives a null pointer.
inline Engine* AsEngine(FlutterDesktopEngineRef handle) {
  return reinterpret_cast<Engine*>(handle);
}
// Yields the ViewController, not the engine inside it; the two have different addresses, so go
// through its |engine| member.
inline ViewController* AsViewController(
    FlutterDesktopViewControllerRef handle) {
  return reinterpret_cast<ViewController*>(handle);
}
inline View* AsView(FlutterDesktopViewRef handle) {
  return reinterpret_cast<View*>(handle);
}
inline Messenger* AsMessenger(FlutterDesktopMessengerRef handle) {
  return reinterpret_cast<Messenger*>(handle);
}
inline Registrar* AsRegistrar(FlutterDesktopPluginRegistrarRef handle) {
  return reinterpret_cast<Registrar*>(handle);
}
inline TextureRegistrar* AsTextures(FlutterDesktopTextureRegistrarRef handle) {
  return reinterpret_cast<TextureRegistrar*>(handle);
}

// The argument's static type picks the overload, and with it the handle type. Ownership stays
// where it was.
inline FlutterDesktopEngineRef AsHandle(Engine* engine) {
  return reinterpret_cast<FlutterDesktopEngineRef>(engine);
}
inline FlutterDesktopViewControllerRef AsHandle(ViewController* controller) {
  return reinterpret_cast<FlutterDesktopViewControllerRef>(controller);
}
inline FlutterDesktopViewRef AsHandle(View* view) {
  return reinterpret_cast<FlutterDesktopViewRef>(view);
}
// Takes no reference: whoever keeps the handle beyond the current owner's Release must call AddRef
// first.
inline FlutterDesktopMessengerRef AsHandle(Messenger* messenger) {
  return reinterpret_cast<FlutterDesktopMessengerRef>(messenger);
}
inline FlutterDesktopPluginRegistrarRef AsHandle(Registrar* registrar) {
  return reinterpret_cast<FlutterDesktopPluginRegistrarRef>(registrar);
}
inline FlutterDesktopTextureRegistrarRef AsHandle(TextureRegistrar* textures) {
  return reinterpret_cast<FlutterDesktopTextureRegistrarRef>(textures);
}

}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_HANDLES_H_
