// MessageCodec: the interface that turns channel message bytes into values of
// type T and back. MessageChannel borrows one; StandardMessageCodec is the
// implementation over EncodableValue.
#ifndef ORVELLA_EMBEDDING_MESSAGE_CODEC_H_
#define ORVELLA_EMBEDDING_MESSAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace flutter {

// Implementations hold no mutable state while coding, so one instance may be
// shared by every channel that uses it; each call is independent.
template <typename T>
class MessageCodec {
 public:
  MessageCodec() = default;
  MessageCodec(const MessageCodec&) = delete;
  MessageCodec& operator=(const MessageCodec&) = delete;
  virtual ~MessageCodec() = default;

  // Turns |size| bytes at |data| (borrowed for the call only) into a value.
  // Returns null ("no value") when the bytes cannot be turned into one; the
  // caller answers such a message as undecodable.
  virtual std::unique_ptr<T> Decode(const uint8_t* data, size_t size) const = 0;

  // Encodes |value| into a new byte vector.
  virtual std::unique_ptr<std::vector<uint8_t>> Encode(
      const T& value) const = 0;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_MESSAGE_CODEC_H_
