/*
 * Turns messages on three channels into calls on a FirebaseAppHostApi and turns each outcome back
 * into a reply. A route table pairs a channel name with a handler, which unpacks the argument
 * list, stops at a null argument and hands the operation a callback for its answer. The two
 * settings share one handler body that receives the method to call as a member pointer. Texts are
 * passed on as references into the decoded message.
 */
#include "core_plugin/firebase_app_host_api.h"

#include <utility>

#include "core_plugin/internal/channel_routes.h"
#include "core_plugin/internal/host_api_envelope.h"
#include "embedding/standard_message_codec.h"

namespace firebase_core_windows {

namespace {

using flutter::EncodableValue;
using flutter::MessageReply;
using flutter::ValueList;
using internal::ErrorEnvelope;
using internal::RequiredArgument;
using internal::SuccessEnvelope;

// The result callback of the three operations: no error answers [null].
std::function<void(std::optional<FlutterError>)> ReplyWith(
    const MessageReply& reply) {
  // Captures |reply| by value, so the callback does not depend on how long the handler's reference
  // stays valid.
  return [reply](std::optional<FlutterError> error) {
    if (error) {
      reply(ErrorEnvelope(*error));
      return;
    }
    reply(SuccessEnvelope(EncodableValue()));
  };
}

// Reads the app name at position 0 and the enabled flag at position 1 and
// calls |setter|; a null argument is answered with its message.
void HandleSetter(FirebaseAppHostApi* api,
                  void (FirebaseAppHostApi::*setter)(
                      const std::string&, bool,
                      std::function<void(std::optional<FlutterError>)>),
                  const EncodableValue& message, const MessageReply& reply) {
  const ValueList& arguments = message.Get<ValueList>();
  const EncodableValue* app_name_arg =
      RequiredArgument(arguments, 0, "app_name_arg", reply);
  // RequiredArgument has already answered with the error, so going on would send a second reply.
  if (app_name_arg == nullptr) return;
  const std::string& app_name = app_name_arg->Get<std::string>();
  // Read after the name has passed: the message [null, null] gets one answer, about app_name_arg.
  const EncodableValue* enabled_arg =
      RequiredArgument(arguments, 1, "enabled_arg", reply);
  if (enabled_arg == nullptr) return;
  const bool enabled = enabled_arg->Get<bool>();
  (api->*setter)(app_name, enabled, ReplyWith(reply));
}

// Fixes the setter so that the function has the same three parameters as HandleDelete and fits the
// same table.
void HandleSetAutomaticDataCollectionEnabled(FirebaseAppHostApi* api,
                                             const EncodableValue& message,
                                             const MessageReply& reply) {
  HandleSetter(api, &FirebaseAppHostApi::setAutomaticDataCollectionEnabled,
               message, reply);
}

void HandleSetAutomaticResourceManagementEnabled(FirebaseAppHostApi* api,
                                                 const EncodableValue& message,
                                                 const MessageReply& reply) {
  HandleSetter(api, &FirebaseAppHostApi::setAutomaticResourceManagementEnabled,
               message, reply);
}

void HandleDelete(FirebaseAppHostApi* api, const EncodableValue& message,
                  const MessageReply& reply) {
  const ValueList& arguments = message.Get<ValueList>();
  const EncodableValue* app_name_arg =
      RequiredArgument(arguments, 0, "app_name_arg", reply);
  if (app_name_arg == nullptr) return;
  // Position 0 alone is read here; a longer list is accepted and its other elements are ignored.
  api->Delete(app_name_arg->Get<std::string>(), ReplyWith(reply));
}

constexpr internal::ChannelRoute<FirebaseAppHostApi> kRoutes[] = {
    {kSetAutomaticDataCollectionEnabledChannel,
     HandleSetAutomaticDataCollectionEnabled},
    {kSetAutomaticResourceManagementEnabledChannel,
     HandleSetAutomaticResourceManagementEnabled},
    {kDeleteChannel, HandleDelete},
};

}  // namespace

void FirebaseAppHostApi::BindChannels(
    flutter::BinaryMessenger* binary_messenger, FirebaseAppHostApi* api) {
  internal::BindRoutes(*binary_messenger,
                       flutter::StandardMessageCodec::ForSerializer(nullptr),
                       kRoutes, api);
}

}  // namespace firebase_core_windows
