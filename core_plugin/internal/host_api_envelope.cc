/*
 * Builds the list replies and fetches request arguments for them. The list length separates the
 * outcomes: one element for success, three for an error, so a null result is still a success.
 * RequiredArgument reads through ArgumentAt, which makes a short list throw while a null element
 * is answered directly.
 */
#include "core_plugin/internal/host_api_envelope.h"

#include <stdexcept>
#include <utility>

namespace firebase_core_windows {
namespace internal {

flutter::EncodableValue SuccessEnvelope(flutter::EncodableValue result) {
  flutter::ValueList envelope;
  // Moving in avoids a copy; a braced list would copy the result, because initializer_list
  // elements are const.
  envelope.push_back(std::move(result));
  return flutter::EncodableValue(std::move(envelope));
}

flutter::EncodableValue ErrorEnvelope(const std::string& message) {
  return flutter::EncodableValue(flutter::ValueList{
      flutter::EncodableValue(message), flutter::EncodableValue("Error"),
      flutter::EncodableValue()});
}

flutter::EncodableValue ErrorEnvelope(const FlutterError& error) {
  return flutter::EncodableValue(flutter::ValueList{
      flutter::EncodableValue(error.message()),
      flutter::EncodableValue(error.code()), error.details()});
}

const flutter::EncodableValue& ArgumentAt(const flutter::ValueList& arguments,
                                          size_t position) {
  if (position >= arguments.size()) {
    throw std::out_of_range("invalid vector subscript");
  }
  return arguments[position];
}

const flutter::EncodableValue* RequiredArgument(
    const flutter::ValueList& arguments, size_t position, const char* name,
    const flutter::MessageReply& reply) {
  const flutter::EncodableValue& argument = ArgumentAt(arguments, position);
  if (!argument.IsNull()) return &argument;
  reply(ErrorEnvelope(std::string(name) + " unexpectedly null."));
  // The request is already answered here, so the caller must stop without replying again.
  return nullptr;
}

}  // namespace internal
}  // namespace firebase_core_windows
