// StandardCodecSerializer: writes and reads EncodableValues in the standard
// message format shared with the Dart side, and is the base that codec
// extensions derive from to carry their own types.
#ifndef ORVELLA_EMBEDDING_STANDARD_CODEC_SERIALIZER_H_
#define ORVELLA_EMBEDDING_STANDARD_CODEC_SERIALIZER_H_

#include <cstddef>
#include <cstdint>

#include "embedding/byte_streams.h"
#include "embedding/encodable_value.h"

namespace flutter {

// The standard format: one type byte per value, then its payload; numbers
// little-endian; sizes as one byte (< 254), 254 and 2 bytes (<= 65535), or
// 255 and 4 bytes; doubles and numeric arrays aligned from the start of the
// message. Type bytes 0..14 are the standard ones; 15 and above are left to
// extensions.
//
// Stateless and thread-compatible: one instance may serve any number of
// concurrent encodes and decodes, each with its own stream.
//
// Extending: override WriteValue to write your own type byte and payload for
// the CustomValues you know and pass every other value to this class's
// WriteValue; override ReadValueOfType to build your values for your own type
// bytes and pass every other type byte on. In a derived serializer, lists
// and maps reach their elements only through the virtual operations, so an
// extension applies at every depth (a plain StandardCodecSerializer, having
// no overrides, recurses directly). An extension reads a nested value with
// ReadTaggedValue (never with ReadByte + ReadValueOfType directly) so that the
// nesting limit covers it, and rejects a message it cannot use by calling
// MarkMalformed() on the reader and returning a null value (for example when
// the value after its tag is not the list it expects).
//
// Decoding outside bytes: short reads of a type byte, a size or a scalar are
// reported on standard error and read as zero, and decoding goes on. A
// message is rejected (the reader is marked malformed and the codec gives no
// value) when
//   - a declared size or count needs more bytes than are available: a string
//     or byte list of n bytes needs n, a numeric array of n elements n times
//     the element size after its alignment, a list of n elements n (one type
//     byte each) and a map of n entries 2n. Bytes already pledged to the
//     later elements of enclosing containers are not available, and every
//     element of a list or map must still find its type byte when its turn
//     comes. So each value decoded inside a container has consumed at least
//     one byte, and nothing is allocated, reserved or looped over in
//     proportion to a size the message cannot back;
//   - values are nested deeper than kMaxNestingDepth.
class StandardCodecSerializer {
 public:
  // Deepest nesting accepted when decoding: the message's value is at level
  // 1, the elements of a list and the keys and values of a map one level
  // below their container, and so is a value that an extension reads after
  // its tag. Deeper messages are rejected, which keeps the decoder's
  // recursion (and the recursion of copying, comparing and destroying the
  // result) well within any thread's stack.
  static constexpr int kMaxNestingDepth = 128;

  StandardCodecSerializer() = default;
  StandardCodecSerializer(const StandardCodecSerializer&) = delete;
  StandardCodecSerializer& operator=(const StandardCodecSerializer&) = delete;
  virtual ~StandardCodecSerializer() = default;

  // The process-wide default serializer, made on first use (thread-safe) and
  // never destroyed before exit.
  static const StandardCodecSerializer& GetInstance();

  // Writes |value| with its type byte. A CustomValue is written as a null and
  // reported on standard error: only an extension can write it.
  virtual void WriteValue(const EncodableValue& value,
                          ByteStreamWriter* stream) const;

  // Reads the payload of a value whose type byte |type| has just been read.
  // An unknown type byte is reported on standard error and reads as null
  // without consuming anything.
  virtual EncodableValue ReadValueOfType(uint8_t type,
                                         ByteStreamReader* stream) const;

  // Reads a type byte and then the value through ReadValueOfType, one nesting
  // level below the caller. Returns null without reading once the stream is
  // malformed, and marks it malformed when the level would exceed
  // kMaxNestingDepth.
  EncodableValue ReadTaggedValue(ByteStreamReader* stream) const;

  // Writes a size or count; only the low 32 bits of a size above 65535 are
  // kept (the format cannot carry more).
  void WriteSizeField(size_t size, ByteStreamWriter* stream) const;
  // Reads a size or count; a short read gives 0.
  size_t ReadSizeField(ByteStreamReader* stream) const;

 private:
  // True when this object is a StandardCodecSerializer and not a derived
  // one: nested values may then be read and written without going through
  // the virtual operations, since no override exists.
  bool IsExactlyStandard() const;

  // The reading operations, for a Stream that is either a ByteStreamReader
  // (virtual calls) or a ByteBufferStreamReader (calls that the compiler
  // resolves and inlines). Nested values go through the virtual
  // ReadValueOfType unless kExact.
  template <typename Stream, bool kExact>
  EncodableValue ReadPayload(uint8_t type, Stream* stream) const;
  template <typename Stream, bool kExact>
  EncodableValue ReadTagged(Stream* stream) const;
  // Read the elements of a list or the entries of a map whose count has just
  // been read, pledging one type byte per value to come.
  template <typename Stream, bool kExact>
  EncodableValue ReadListElements(size_t count, Stream* stream) const;
  template <typename Stream, bool kExact>
  EncodableValue ReadMapEntries(size_t count, Stream* stream) const;
  // Reads the next value of a container, releasing its pledge; rejects the
  // message when the bytes left no longer cover every pledge.
  template <typename Stream, bool kExact>
  EncodableValue ReadPledgedValue(Stream* stream) const;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_STANDARD_CODEC_SERIALIZER_H_
