// StandardMessageCodec: the MessageCodec over EncodableValue that speaks the
// standard message format through a StandardCodecSerializer, with one shared
// codec per serializer.
#ifndef ORVELLA_EMBEDDING_STANDARD_MESSAGE_CODEC_H_
#define ORVELLA_EMBEDDING_STANDARD_MESSAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "embedding/encodable_value.h"
#include "embedding/message_codec.h"
#include "embedding/standard_codec_serializer.h"

namespace flutter {

// Borrows its serializer, which must outlive it. Stateless while coding, so
// one codec may serve concurrent calls; see StandardCodecSerializer for what
// decoding does with malformed input.
class StandardMessageCodec : public MessageCodec<EncodableValue> {
 public:
  // The shared codec for |serializer| (the default serializer when null).
  // Codecs live in a process-wide table keyed by the serializer's address,
  // made on first use and never shrunk, so the reference stays valid for the
  // whole process; |serializer| must too. The table is not locked: call this
  // from one thread (the main thread) only.
  static const StandardMessageCodec& ForSerializer(
      const StandardCodecSerializer* serializer = nullptr);

  explicit StandardMessageCodec(const StandardCodecSerializer* serializer)
      : serializer_(serializer) {}
  ~StandardMessageCodec() override = default;

  // A null |data| gives a null value without reading. Otherwise reads one
  // value from the start of the bytes; bytes after it are ignored. Gives no
  // value (null pointer) when the message is malformed or the serializer
  // throws.
  std::unique_ptr<EncodableValue> Decode(const uint8_t* data,
                                         size_t size) const override;

  std::unique_ptr<std::vector<uint8_t>> Encode(
      const EncodableValue& value) const override;

 private:
  const StandardCodecSerializer* serializer_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_STANDARD_MESSAGE_CODEC_H_
