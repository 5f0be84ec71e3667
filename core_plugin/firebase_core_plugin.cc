/*
 * Answers the Dart side's Firebase core requests from the process's app registry. Registration
 * binds one plugin object to both sets of channels and then gives it to the registrar. After that,
 * a creation request is mapped to app options, passed to the runtime, and the resulting app is
 * mapped back to a response record; listing uses the same mapping back. Texts are cut at their
 * first zero byte in both directions, so names and options agree with what the runtime sees
 * through C strings.
 */
#include "core_plugin/firebase_core_plugin.h"

#include <exception>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "app_core/library_registry.h"
#include "core_plugin/firebase_core_plugin_c_api.h"
#include "embedding/registrar_manager.h"

namespace firebase_core_windows {

namespace {

// The text up to its first zero byte, as a zero-terminated copy would end.
std::string CutAtZero(const std::string& text) {
  // This constructor measures the text itself and ignores the stored length: the three bytes k,
  // zero, x become "k".
  return std::string(text.c_str());
}

}  // namespace

void FirebaseCorePlugin::RegisterWithRegistrar(
    flutter::PluginRegistrarWindows* registrar) {
  auto plugin = std::make_unique<FirebaseCorePlugin>();
  // Both bindings come before the move below, after which plugin.get() would be null. The object
  // stays at the same heap address when its ownership moves, so the pointers kept by the handlers
  // remain valid.
  FirebaseCoreHostApi::BindChannels(registrar->Messenger(), plugin.get());
  FirebaseAppHostApi::BindChannels(registrar->Messenger(), plugin.get());
  registrar->AdoptPlugin(std::move(plugin));
  firebase::AddLibraryVersion(kLibraryName, kLibraryVersion);
}

firebase::AppOptionSet FirebaseCorePlugin::AppOptionsFromRequest(
    const PigeonFirebaseOptions& request) {
  firebase::AppOptionSet options;
  options.api_key = CutAtZero(request.api_key());
  options.app_id = CutAtZero(request.app_id());
  options.messaging_sender_id = CutAtZero(request.messaging_sender_id());
  options.project_id = CutAtZero(request.project_id());
  // A null pointer means the request left the text out, and the field keeps its default. A present
  // but empty text ends up as an empty field too, so the two cases cannot be told apart
  // afterwards.
  if (const std::string* database_url = request.database_url()) {
    options.database_url = CutAtZero(*database_url);
  }
  if (const std::string* tracking_id = request.tracking_id()) {
    options.tracking_id = CutAtZero(*tracking_id);
  }
  if (const std::string* storage_bucket = request.storage_bucket()) {
    options.storage_bucket = CutAtZero(*storage_bucket);
  }
  return options;
}

PigeonInitializeResponse FirebaseCorePlugin::ResponseFromApp(
    const firebase::App& app) {
  const firebase::AppOptionSet& app_options = app.options();
  // The tracking ID is not copied into the response, even when the app has one.
  PigeonFirebaseOptions options(CutAtZero(app_options.api_key),
                                CutAtZero(app_options.app_id),
                                CutAtZero(app_options.messaging_sender_id),
                                CutAtZero(app_options.project_id));
  // An empty text in the app's options means unset, so it is sent as absent.
  const std::string database_url = CutAtZero(app_options.database_url);
  // Tested after the cut, so a text that starts with a zero byte also counts as unset.
  if (!database_url.empty()) options.set_database_url(database_url);
  const std::string storage_bucket = CutAtZero(app_options.storage_bucket);
  if (!storage_bucket.empty()) options.set_storage_bucket(storage_bucket);

  PigeonInitializeResponse response;
  response.set_name(CutAtZero(app.name()));
  response.set_options(options);
  return response;
}

void FirebaseCorePlugin::initializeApp(
    const std::string& app_name,
    const PigeonFirebaseOptions& initialize_app_request,
    std::function<void(ErrorOr<PigeonInitializeResponse> reply)> result) {
  const firebase::AppOptionSet options =
      AppOptionsFromRequest(initialize_app_request);
  // The temporary string lives until the end of this full expression, so its pointer is valid
  // throughout the call.
  const firebase::App* app =
      firebase::App::Make(options, CutAtZero(app_name).c_str());
  if (app == nullptr) {
    // Required options missing, and no configuration file supplied them.
    result(FlutterError(
        "invalid-argument",
        "App ID, API key, and Project ID must be specified in App options."));
    return;
  }
  // Described from the app, not from the request: if the name was already registered, the caller
  // sees the options actually in force.
  result(ResponseFromApp(*app));
}

void FirebaseCorePlugin::initializeCore(
    std::function<void(ErrorOr<flutter::ValueList> reply)> result) {
  flutter::ValueList responses;
  for (const firebase::App* app : firebase::ListApps()) {
    // Each element must be a custom value, because the binding passes this list to the codec
    // without wrapping its elements.
    responses.emplace_back(flutter::CustomValue(ResponseFromApp(*app)));
  }
  result(std::move(responses));
}

void FirebaseCorePlugin::optionsFromResource(
    std::function<void(ErrorOr<PigeonFirebaseOptions> reply)> result) {
  // Answered at once rather than left open: a caller waiting for options
  // that this platform cannot provide would otherwise wait forever.
  result(
      FlutterError("unimplemented",
                   "optionsFromResource is not supported on this platform."));
}

void FirebaseCorePlugin::setAutomaticDataCollectionEnabled(
    const std::string& app_name, bool /*enabled*/,
    std::function<void(std::optional<FlutterError> reply)> result) {
  firebase::LookUpApp(CutAtZero(app_name).c_str());
  // No error is the success case, which the binding sends as [null].
  result(std::nullopt);
}

void FirebaseCorePlugin::setAutomaticResourceManagementEnabled(
    const std::string& app_name, bool /*enabled*/,
    std::function<void(std::optional<FlutterError> reply)> result) {
  firebase::LookUpApp(CutAtZero(app_name).c_str());
  result(std::nullopt);
}

void FirebaseCorePlugin::Delete(
    const std::string& app_name,
    std::function<void(std::optional<FlutterError> reply)> result) {
  firebase::LookUpApp(CutAtZero(app_name).c_str());
  result(std::nullopt);
}

}  // namespace firebase_core_windows

extern "C" FLUTTER_PLUGIN_EXPORT void
FirebaseCorePluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  // The caller is across a C boundary, which no exception may cross. A failure is reported on the
  // error stream and the function returns normally, so the shell gets no sign of it.
  try {
    firebase_core_windows::FirebaseCorePlugin::RegisterWithRegistrar(
        flutter::RegistrarManager::Instance().WrapperFor(registrar));
  } catch (const std::exception& failure) {
    std::cerr << "Failed to register the Firebase core plugin: "
              << failure.what() << std::endl;
  } catch (...) {
    // Reached for thrown objects not derived from std::exception, which have no text to print.
    std::cerr << "Failed to register the Firebase core plugin." << std::endl;
  }
}
