// FirebaseAppHostApi: the per-app half of the Dart side's Firebase core API
// (the two settings and deletion), and its binding to three request/reply
// channels.
#ifndef ORVELLA_CORE_PLUGIN_FIREBASE_APP_HOST_API_H_
#define ORVELLA_CORE_PLUGIN_FIREBASE_APP_HOST_API_H_

#include <functional>
#include <optional>
#include <string>

#include "core_plugin/flutter_error.h"
#include "embedding/binary_messenger.h"

namespace firebase_core_windows {

// Channel names, one per operation.
inline constexpr char kSetAutomaticDataCollectionEnabledChannel[] =
    "dev.flutter.pigeon.FirebaseAppHostApi.setAutomaticDataCollectionEnabled";
inline constexpr char kSetAutomaticResourceManagementEnabledChannel[] =
    "dev.flutter.pigeon.FirebaseAppHostApi."
    "setAutomaticResourceManagementEnabled";
inline constexpr char kDeleteChannel[] =
    "dev.flutter.pigeon.FirebaseAppHostApi.delete";

// Implemented by the plugin. Each operation answers by calling |result| once:
// no error means success. Called on the thread that delivers channel messages
// (the main thread). |app_name| is valid only during the call.
class FirebaseAppHostApi {
 public:
  FirebaseAppHostApi() = default;
  FirebaseAppHostApi(const FirebaseAppHostApi&) = delete;
  FirebaseAppHostApi& operator=(const FirebaseAppHostApi&) = delete;
  virtual ~FirebaseAppHostApi() = default;

  virtual void setAutomaticDataCollectionEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError> reply)> result) = 0;
  virtual void setAutomaticResourceManagementEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError> reply)> result) = 0;
  // The "delete" operation (a reserved word in C++).
  virtual void Delete(
      const std::string& app_name,
      std::function<void(std::optional<FlutterError> reply)> result) = 0;

  // As FirebaseCoreHostApi::BindChannels, with the standard codec; success is
  // the list [null]. A null |api| removes the three channels' handlers.
  static void BindChannels(flutter::BinaryMessenger* binary_messenger,
                           FirebaseAppHostApi* api);
};

}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_FIREBASE_APP_HOST_API_H_
