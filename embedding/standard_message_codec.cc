// Decoding and encoding of whole messages, and the shared codec table.
#include "embedding/standard_message_codec.h"

#include <exception>
#include <map>

#include "embedding/byte_buffer_streams.h"

namespace flutter {

const StandardMessageCodec& StandardMessageCodec::ForSerializer(
    const StandardCodecSerializer* serializer) {
  if (serializer == nullptr)
    serializer = &StandardCodecSerializer::GetInstance();
  // Never destroyed: codecs handed out stay valid through static destruction.
  static auto* codecs = new std::map<const StandardCodecSerializer*,
                                     std::unique_ptr<StandardMessageCodec>>();
  std::unique_ptr<StandardMessageCodec>& codec = (*codecs)[serializer];
  if (!codec) codec = std::make_unique<StandardMessageCodec>(serializer);
  return *codec;
}

std::unique_ptr<EncodableValue> StandardMessageCodec::Decode(
    const uint8_t* data, size_t size) const {
  if (data == nullptr) return std::make_unique<EncodableValue>();
  ByteBufferStreamReader reader(data, size);
  try {
    EncodableValue value = serializer_->ReadTaggedValue(&reader);
    if (reader.malformed()) return nullptr;
    return std::make_unique<EncodableValue>(std::move(value));
  } catch (const std::exception&) {
    // An extension that cannot use what it read (or an allocation failure)
    // makes the message undecodable; nothing escapes to the channel.
    return nullptr;
  }
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::Encode(
    const EncodableValue& value) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(bytes.get());
  serializer_->WriteValue(value, &writer);
  return bytes;
}

}  // namespace flutter
