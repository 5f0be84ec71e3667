// BindRoutes: installs (or removes) the handlers of a host API's channels on
// a messenger, each running its request procedure inside the failure guard
// that answers standard exceptions with the error envelope. Internal to
// core_plugin.
#ifndef ORVELLA_CORE_PLUGIN_INTERNAL_CHANNEL_ROUTES_H_
#define ORVELLA_CORE_PLUGIN_INTERNAL_CHANNEL_ROUTES_H_

#include <cstddef>
#include <exception>

#include "core_plugin/internal/host_api_envelope.h"
#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/message_channel.h"
#include "embedding/message_codec.h"

namespace firebase_core_windows {
namespace internal {

// One channel of host API |Api|: its name and the procedure that checks a
// request and calls the operation.
template <typename Api>
struct ChannelRoute {
  const char* name;
  void (*handle)(Api* api, const flutter::EncodableValue& request,
                 const flutter::MessageReply& reply);
};

// Runs |body|, the handling of one request; a failure of the standard
// exception family that escapes it is answered through |reply| with
// ErrorEnvelope(its text). Other failures pass through.
template <typename Body>
void AnswerFailures(const flutter::MessageReply& reply, Body&& body) {
  try {
    body();
  } catch (const std::exception& failure) {
    reply(ErrorEnvelope(failure.what()));
  }
}

// For each route in order, sets the channel's handler on |messenger|: one
// that holds |api| (not owning it) and runs the route's procedure, or, when
// |api| is null, an empty one that removes the channel's handler.
template <typename Api, size_t N>
void BindRoutes(flutter::BinaryMessenger& messenger,
                const flutter::MessageCodec<flutter::EncodableValue>& codec,
                const ChannelRoute<Api> (&routes)[N], Api* api) {
  for (const ChannelRoute<Api>& route : routes) {
    flutter::MessageChannel channel(messenger, route.name, codec);
    if (api == nullptr) {
      channel.SetHandler(nullptr);
      continue;
    }
    auto handle = route.handle;
    channel.SetHandler([api, handle](const flutter::EncodableValue& request,
                                     const flutter::MessageReply& reply) {
      AnswerFailures(reply, [&] { handle(api, request, reply); });
    });
  }
}

}  // namespace internal
}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_INTERNAL_CHANNEL_ROUTES_H_
