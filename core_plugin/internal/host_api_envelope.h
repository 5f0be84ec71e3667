// The reply shapes of the plugin's channels and the checked access to
// request arguments that the two host API bindings share. Internal to
// core_plugin.
#ifndef ORVELLA_CORE_PLUGIN_INTERNAL_HOST_API_ENVELOPE_H_
#define ORVELLA_CORE_PLUGIN_INTERNAL_HOST_API_ENVELOPE_H_

#include <cstddef>
#include <string>

#include "core_plugin/flutter_error.h"
#include "embedding/encodable_value.h"
#include "embedding/message_channel.h"

namespace firebase_core_windows {
namespace internal {

// The success reply: a list holding |result| alone.
flutter::EncodableValue SuccessEnvelope(flutter::EncodableValue result);

// The error reply for a text the binding raises (a null argument or a caught
// failure): [message, "Error", null].
flutter::EncodableValue ErrorEnvelope(const std::string& message);

// The error reply for an error an operation reports:
// [message, code, details].
flutter::EncodableValue ErrorEnvelope(const FlutterError& error);

// Element |position| of a request list; throws std::out_of_range with the
// text "invalid vector subscript" when the list is shorter.
const flutter::EncodableValue& ArgumentAt(const flutter::ValueList& arguments,
                                          size_t position);

// Element |position| of a request list that must not be null: a null one is
// answered through |reply| with "<name> unexpectedly null." and nullptr is
// returned. A short list throws as ArgumentAt does.
const flutter::EncodableValue* RequiredArgument(
    const flutter::ValueList& arguments, size_t position, const char* name,
    const flutter::MessageReply& reply);

}  // namespace internal
}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_INTERNAL_HOST_API_ENVELOPE_H_
