/*
 * Puts a typed handler on a byte messenger: SetHandler wraps it in a closure that decodes each
 * message, passes the value on and supplies a reply function that encodes the answer. The closure
 * holds copies of the codec pointer and the name and does not capture the channel object, so it
 * can run after the channel is destroyed.
 */
#include "embedding/message_channel.h"

#include <iostream>
#include <memory>
#include <utility>
#include <vector>

namespace flutter {

MessageChannel::MessageChannel(BinaryMessenger& messenger, std::string name,
                               const MessageCodec<EncodableValue>& codec)
    : messenger_(&messenger), name_(std::move(name)), codec_(&codec) {}

void MessageChannel::SetHandler(MessageHandler handler) {
  if (!handler) {
    messenger_->SetHandler(name_, nullptr);
    return;
  }
  const MessageCodec<EncodableValue>* codec = codec_;
  messenger_->SetHandler(name_, [handler = std::move(handler), codec,
                                 name = name_](const uint8_t* message,
                                               size_t message_size,
                                               const ByteReply& byte_reply) {
    std::unique_ptr<EncodableValue> value =
        codec->Decode(message, message_size);
    if (value == nullptr) {
      std::cerr << "Unable to decode message on channel " << name << std::endl;
      byte_reply(nullptr, 0);
      return;
    }
    // Captures copies because the handler may keep the reply after this call returns, when the
    // byte_reply reference is no longer valid.
    MessageReply reply = [byte_reply, codec](const EncodableValue& answer) {
      std::unique_ptr<std::vector<uint8_t>> bytes = codec->Encode(answer);
      byte_reply(bytes->data(), bytes->size());
    };
    handler(*value, reply);
  });
}

}  // namespace flutter
