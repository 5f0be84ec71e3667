/*
 * Adds two record types to the standard message format by overriding one step of writing and one
 * of reading. A record goes out as its type byte followed by its list form, which passes through
 * WriteValue again; on reading, the type byte selects the class that is rebuilt from the list.
 * Whatever is not one of these records falls through to the base class.
 */
#include "core_plugin/core_host_api_codec_serializer.h"

#include "core_plugin/pigeon_firebase_options.h"
#include "core_plugin/pigeon_initialize_response.h"

namespace firebase_core_windows {

const FirebaseCoreHostApiCodecSerializer&
FirebaseCoreHostApiCodecSerializer::GetInstance() {
  static const FirebaseCoreHostApiCodecSerializer instance;
  return instance;
}

const flutter::StandardMessageCodec&
FirebaseCoreHostApiCodecSerializer::Codec() {
  return flutter::StandardMessageCodec::ForSerializer(&GetInstance());
}

void FirebaseCoreHostApiCodecSerializer::WriteValue(
    const flutter::EncodableValue& value,
    flutter::ByteStreamWriter* stream) const {
  if (const auto* custom = value.GetIf<flutter::CustomValue>()) {
    if (const auto* options = custom->GetIf<PigeonFirebaseOptions>()) {
      stream->WriteByte(kOptionsType);
      // The list holds no tag of its own: an options record {"k", "", "", ""} starts 80 0C 0E, for
      // tag, list and 14 elements.
      WriteValue(flutter::EncodableValue(options->ToEncodableList()), stream);
      return;
    }
    if (const auto* response = custom->GetIf<PigeonInitializeResponse>()) {
      stream->WriteByte(kResponseType);
      WriteValue(flutter::EncodableValue(response->ToEncodableList()), stream);
      return;
    }
  }
  // The qualified call is needed: an unqualified one would dispatch back here and never end.
  flutter::StandardCodecSerializer::WriteValue(value, stream);
}

flutter::EncodableValue FirebaseCoreHostApiCodecSerializer::ReadValueOfType(
    uint8_t type, flutter::ByteStreamReader* stream) const {
  if (type != kOptionsType && type != kResponseType) {
    return flutter::StandardCodecSerializer::ReadValueOfType(type, stream);
  }
  flutter::EncodableValue fields = ReadTaggedValue(stream);
  const auto* list = fields.GetIf<flutter::ValueList>();
  // An empty list passes, so 80 0C 00 gives a default record, while 80 07 01 6B holds a text and
  // is refused.
  if (list == nullptr) {
    // A record is always sent in its list form; anything else (or a list
    // that failed to read) leaves nothing to build the record from.
    stream->MarkMalformed();
    return flutter::EncodableValue();
  }
  if (type == kOptionsType) {
    return flutter::EncodableValue(
        flutter::CustomValue(PigeonFirebaseOptions::FromEncodableList(*list)));
  }
  return flutter::EncodableValue(
      flutter::CustomValue(PigeonInitializeResponse::FromEncodableList(*list)));
}

}  // namespace firebase_core_windows
