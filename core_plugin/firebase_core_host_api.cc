/*
 * Carries the three app-creation requests from their channels to a FirebaseCoreHostApi and encodes
 * what it answers. Creation unpacks a name and an options record first, while the other two
 * operations take no input. Each callback sends either an error envelope or a success envelope,
 * and records are wrapped as custom values so that the core codec can write them.
 */
#include "core_plugin/firebase_core_host_api.h"

#include <utility>

#include "core_plugin/core_host_api_codec_serializer.h"
#include "core_plugin/internal/channel_routes.h"
#include "core_plugin/internal/host_api_envelope.h"

namespace firebase_core_windows {

namespace {

using flutter::CustomValue;
using flutter::EncodableValue;
using flutter::MessageReply;
using flutter::ValueList;
using internal::ErrorEnvelope;
using internal::RequiredArgument;
using internal::SuccessEnvelope;

void HandleInitializeApp(FirebaseCoreHostApi* api,
                         const EncodableValue& message,
                         const MessageReply& reply) {
  const ValueList& arguments = message.Get<ValueList>();
  const EncodableValue* app_name_arg =
      RequiredArgument(arguments, 0, "app_name_arg", reply);
  if (app_name_arg == nullptr) return;
  const std::string& app_name = app_name_arg->Get<std::string>();
  const EncodableValue* request_arg =
      RequiredArgument(arguments, 1, "initialize_app_request_arg", reply);
  if (request_arg == nullptr) return;
  // Unwrapped in two steps: the value must hold a custom value, and that must hold this options
  // class. Each step has its own failure text. The result is a reference into |message|, not a
  // copy.
  const PigeonFirebaseOptions& request =
      request_arg->Get<CustomValue>().Get<PigeonFirebaseOptions>();
  api->initializeApp(
      app_name, request, [reply](ErrorOr<PigeonInitializeResponse> output) {
        if (output.has_error()) {
          reply(ErrorEnvelope(output.error()));
          return;
        }
        reply(SuccessEnvelope(
            EncodableValue(CustomValue(std::move(output).TakeValue()))));
      });
}

// The message is left unnamed because its content does not matter; a null request works.
void HandleInitializeCore(FirebaseCoreHostApi* api, const EncodableValue&,
                          const MessageReply& reply) {
  api->initializeCore([reply](ErrorOr<ValueList> output) {
    if (output.has_error()) {
      reply(ErrorEnvelope(output.error()));
      return;
    }
    // The elements are already custom values, so the list needs no further wrapping. The envelope
    // adds an outer list: two apps are sent as [[first, second]].
    reply(SuccessEnvelope(EncodableValue(std::move(output).TakeValue())));
  });
}

void HandleOptionsFromResource(FirebaseCoreHostApi* api, const EncodableValue&,
                               const MessageReply& reply) {
  api->optionsFromResource([reply](ErrorOr<PigeonFirebaseOptions> output) {
    if (output.has_error()) {
      reply(ErrorEnvelope(output.error()));
      return;
    }
    reply(SuccessEnvelope(
        EncodableValue(CustomValue(std::move(output).TakeValue()))));
  });
}

constexpr internal::ChannelRoute<FirebaseCoreHostApi> kRoutes[] = {
    {kInitializeAppChannel, HandleInitializeApp},
    {kInitializeCoreChannel, HandleInitializeCore},
    {kOptionsFromResourceChannel, HandleOptionsFromResource},
};

}  // namespace

void FirebaseCoreHostApi::BindChannels(
    flutter::BinaryMessenger* binary_messenger, FirebaseCoreHostApi* api) {
  internal::BindRoutes(*binary_messenger,
                       FirebaseCoreHostApiCodecSerializer::Codec(), kRoutes,
                       api);
}

}  // namespace firebase_core_windows
