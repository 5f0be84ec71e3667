// BinaryMessenger: byte messages on named channels between the host and the
// UI side, one handler per channel, each incoming message answered through a
// one-shot ByteReply.
#ifndef ORVELLA_EMBEDDING_BINARY_MESSENGER_H_
#define ORVELLA_EMBEDDING_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Answers one message: (bytes, size); null bytes with size 0 is an empty
// answer. Copies of a reply share one answer: the first call through any of
// them answers, later calls only report the duplicate.
using ByteReply = std::function<void(const uint8_t* reply, size_t reply_size)>;

// Receives the messages of one channel. The handler may answer at once or
// keep a copy of |reply| and answer later, from any thread.
using ByteHandler = std::function<void(
    const uint8_t* message, size_t message_size, const ByteReply& reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends |message| on |channel|. A non-empty |reply| receives the UI side's
  // answer once, on the main thread; it is dropped uncalled if the message
  // cannot be sent. An empty |reply| asks for no answer.
  virtual void Send(const std::string& channel, const uint8_t* message,
                    size_t message_size, ByteReply reply) const = 0;

  // Installs |handler| for |channel|, replacing any earlier one; an empty
  // handler removes it. Main thread only.
  virtual void SetHandler(const std::string& channel, ByteHandler handler) = 0;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_BINARY_MESSENGER_H_
