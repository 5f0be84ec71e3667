// FirebaseCorePlugin: the host side of the Dart side's Firebase core API. It
// binds the six channels to itself and answers every request from the app
// registry of the Firebase app runtime.
#ifndef ORVELLA_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_H_
#define ORVELLA_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_H_

#include <functional>
#include <optional>
#include <string>

#include "app_core/app.h"
#include "app_core/app_options.h"
#include "core_plugin/firebase_app_host_api.h"
#include "core_plugin/firebase_core_host_api.h"
#include "core_plugin/flutter_error.h"
#include "core_plugin/pigeon_firebase_options.h"
#include "core_plugin/pigeon_initialize_response.h"
#include "embedding/plugin_registrar.h"
#include "embedding/plugin_registrar_windows.h"

namespace firebase_core_windows {

// The name and version the plugin registers with the library registry.
inline constexpr char kLibraryName[] = "flutter-fire-core";
inline constexpr char kLibraryVersion[] = "2.32.0";
// The name under which the shell asks the engine for this plugin's registrar.
inline constexpr char kRegistrarName[] = "FirebaseCorePluginCApi";

// Keeps no state: every answer is computed from the app registry at the time
// of the request, on the main thread inside the channel handlers. Its
// registrar owns it; destroying it leaves the channels bound, so it must not
// be destroyed while its messenger can still deliver requests (the registrar
// goes at engine shutdown, when delivery has ended).
//
// Apps made by initializeApp stay registered for the rest of the process; no
// operation removes one.
class FirebaseCorePlugin : public flutter::Plugin,
                           public FirebaseCoreHostApi,
                           public FirebaseAppHostApi {
 public:
  // Makes a plugin, binds both interfaces on the registrar's messenger, hands
  // the plugin to |registrar| and registers kLibraryName/kLibraryVersion.
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  FirebaseCorePlugin() = default;
  ~FirebaseCorePlugin() override = default;

  // Creates the app |app_name| from the request's options (or finds the one
  // registered under that name, whose options then stay as they were) and
  // answers with its description. When the options lack an app ID, API key
  // or project ID that no configuration file supplies, answers with the
  // error "invalid-argument".
  void initializeApp(
      const std::string& app_name,
      const PigeonFirebaseOptions& initialize_app_request,
      std::function<void(ErrorOr<PigeonInitializeResponse> reply)> result)
      override;
  // Answers with the description of every live app: named apps in byte order
  // of their names, then the default app. Creates none.
  void initializeCore(
      std::function<void(ErrorOr<flutter::ValueList> reply)> result) override;
  // This platform has no options resources: answers with the error
  // "unimplemented".
  void optionsFromResource(
      std::function<void(ErrorOr<PigeonFirebaseOptions> reply)> result)
      override;

  // The settings and deletion are acknowledged and change nothing: the flag
  // is not recorded and a deleted app stays registered. An unknown name is
  // answered the same way.
  void setAutomaticDataCollectionEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError> reply)> result) override;
  void setAutomaticResourceManagementEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError> reply)> result) override;
  void Delete(
      const std::string& app_name,
      std::function<void(std::optional<FlutterError> reply)> result) override;

  // The two field mappings, exposed for tests. Texts are cut at their first
  // zero byte.
  static firebase::AppOptionSet AppOptionsFromRequest(
      const PigeonFirebaseOptions& request);
  static PigeonInitializeResponse ResponseFromApp(const firebase::App& app);
};

}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_H_
