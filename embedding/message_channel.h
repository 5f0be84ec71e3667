// MessageChannel: the typed layer over the binary messenger for one named
// channel: incoming messages are decoded into EncodableValues for a handler,
// and its answers are encoded back, all with one message codec.
#ifndef ORVELLA_EMBEDDING_MESSAGE_CHANNEL_H_
#define ORVELLA_EMBEDDING_MESSAGE_CHANNEL_H_

#include <functional>
#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/message_codec.h"

namespace flutter {

// Answers one decoded message with a value. Copies share the one answer: the
// first call sends it, later calls only report the duplicate.
using MessageReply = std::function<void(const EncodableValue& reply)>;

// Receives the decoded messages of one channel; may keep |reply| and answer
// later, from any thread.
using MessageHandler = std::function<void(const EncodableValue& message,
                                          const MessageReply& reply)>;

// Borrows |messenger| and |codec|; the codec must live as long as any
// handler installed through the channel (shared codecs live for the whole
// process).
// The channel itself holds no registration: an installed handler stays in
// the messenger after the channel object is gone, until it is replaced or
// removed. Main thread only.
class MessageChannel {
 public:
  MessageChannel(BinaryMessenger& messenger, std::string name,
                 const MessageCodec<EncodableValue>& codec);

  const std::string& name() const { return name_; }

  // Installs |handler| for the channel's messages, replacing any earlier one;
  // an empty handler removes it. A message the codec cannot decode never
  // reaches the handler: the line "Unable to decode message on channel "
  // followed by the name goes to standard error and the message gets an
  // empty reply.
  void SetHandler(MessageHandler handler);

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MessageCodec<EncodableValue>* codec_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_MESSAGE_CHANNEL_H_
