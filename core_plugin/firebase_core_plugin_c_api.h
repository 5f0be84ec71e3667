// The plugin's C entry point, through which the shell registers the Firebase
// core plugin with the engine.
#ifndef ORVELLA_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_C_API_H_
#define ORVELLA_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_C_API_H_

#include "engine_api/flutter_windows_api.h"

// Exported by name from the module that links the plugin in (the
// executable), as a plugin module exports its entry point.
#if defined(_WIN32)
#define FLUTTER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define FLUTTER_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#if defined(__cplusplus)
extern "C" {
#endif

// Registers the Firebase core plugin with the engine's |registrar| (the one
// the engine returned for "FirebaseCorePluginCApi"). Call once, on the main
// thread; no exception leaves it.
FLUTTER_PLUGIN_EXPORT void FirebaseCorePluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // ORVELLA_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_C_API_H_
