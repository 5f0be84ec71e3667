// FirebaseCoreHostApi: the app-creation half of the Dart side's Firebase core
// API (create one app, list the live apps, options from resources), and its
// binding to three request/reply channels.
#ifndef ORVELLA_CORE_PLUGIN_FIREBASE_CORE_HOST_API_H_
#define ORVELLA_CORE_PLUGIN_FIREBASE_CORE_HOST_API_H_

#include <functional>
#include <string>

#include "core_plugin/flutter_error.h"
#include "core_plugin/pigeon_firebase_options.h"
#include "core_plugin/pigeon_initialize_response.h"
#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"

namespace firebase_core_windows {

// Channel names, one per operation.
inline constexpr char kInitializeAppChannel[] =
    "dev.flutter.pigeon.FirebaseCoreHostApi.initializeApp";
inline constexpr char kInitializeCoreChannel[] =
    "dev.flutter.pigeon.FirebaseCoreHostApi.initializeCore";
inline constexpr char kOptionsFromResourceChannel[] =
    "dev.flutter.pigeon.FirebaseCoreHostApi.optionsFromResource";

// Implemented by the plugin. Each operation answers by calling |result| once,
// with a value or an error; the binding turns that into the reply. Called on
// the thread that delivers channel messages (the main thread).
class FirebaseCoreHostApi {
 public:
  FirebaseCoreHostApi() = default;
  FirebaseCoreHostApi(const FirebaseCoreHostApi&) = delete;
  FirebaseCoreHostApi& operator=(const FirebaseCoreHostApi&) = delete;
  virtual ~FirebaseCoreHostApi() = default;

  // |app_name| and |initialize_app_request| refer into the decoded request
  // and are valid only during the call.
  virtual void initializeApp(
      const std::string& app_name,
      const PigeonFirebaseOptions& initialize_app_request,
      std::function<void(ErrorOr<PigeonInitializeResponse> reply)> result) = 0;
  // Succeeds with a list of custom values holding PigeonInitializeResponses.
  virtual void initializeCore(
      std::function<void(ErrorOr<flutter::ValueList> reply)> result) = 0;
  virtual void optionsFromResource(
      std::function<void(ErrorOr<PigeonFirebaseOptions> reply)> result) = 0;

  // Installs on |binary_messenger| one handler per channel, each decoding the
  // request with the core codec, checking its arguments and calling |api|;
  // the handlers hold |api| without owning it, so it must outlive them. A
  // null |api| removes the three channels' handlers instead. Main thread.
  //
  // Replies: success is a one-element list (the response record, the
  // operation's list, or the options record). Failure is the list
  // [message, code, details]: a null argument gives its
  // "<name> unexpectedly null." text, a request that is not a list or an
  // argument of the wrong kind "bad variant access", a missing position
  // "invalid vector subscript", a custom value of another class "Bad
  // any_cast", any other standard exception its own text; all with the code
  // "Error" and null details. An error reported by the operation travels
  // with its own message, code and details.
  static void BindChannels(flutter::BinaryMessenger* binary_messenger,
                           FirebaseCoreHostApi* api);
};

}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_FIREBASE_CORE_HOST_API_H_
