// ByteStreamReader and ByteStreamWriter: the byte-level interfaces that a
// StandardCodecSerializer (or an extension of it) reads and writes values
// through. ByteBufferStreamReader/Writer are the buffer-backed ones.
#ifndef ORVELLA_EMBEDDING_BYTE_STREAMS_H_
#define ORVELLA_EMBEDDING_BYTE_STREAMS_H_

#include <cstddef>
#include <cstdint>

namespace flutter {

class ByteBufferStreamReader;
class ByteBufferStreamWriter;
class StandardCodecSerializer;

// A cursor over the bytes of one message being decoded. Used by one thread
// for one decode.
//
// Besides the bytes, a reader carries the state of the decode that runs over
// it, kept by StandardCodecSerializer: whether the message has been found
// undecodable (MarkMalformed), how deeply values are nested at the current
// point, and how many of the bytes left are pledged to values that enclosing
// lists and maps still have to read (one type byte per element, two per map
// entry). A serializer that finds the message unusable calls MarkMalformed()
// and returns a null value; every reading loop of the standard serializer
// stops as soon as malformed() is true, and StandardMessageCodec::Decode then
// gives no value at all.
class ByteStreamReader {
 public:
  ByteStreamReader() = default;
  ByteStreamReader(const ByteStreamReader&) = delete;
  ByteStreamReader& operator=(const ByteStreamReader&) = delete;
  virtual ~ByteStreamReader() = default;

  // Returns the next byte and advances; at the end, reports a short read and
  // returns 0 without moving.
  virtual uint8_t ReadByte() = 0;
  // Copies the next |count| bytes to |destination| and advances; when fewer
  // are left, reports a short read and changes neither.
  virtual void ReadBytes(uint8_t* destination, size_t count) = 0;
  // Moves forward to the next multiple of |alignment| counted from the start
  // of the message. May move past the end; the next read then fails.
  virtual void SkipToAlignment(size_t alignment) = 0;
  // Bytes between the current location and the end; 0 once past the end.
  virtual size_t BytesRemaining() const = 0;

  // Bytes the value being read may use: those left, less those pledged to
  // the values that enclosing containers still have to read. A size or count
  // that needs more cannot be backed by this message.
  size_t BytesAvailable() const {
    const size_t remaining = BytesRemaining();
    return remaining > pledged_bytes_ ? remaining - pledged_bytes_ : 0;
  }

  // Marks the message being read as undecodable. Irreversible.
  void MarkMalformed() { malformed_ = true; }
  bool malformed() const { return malformed_; }

  // This reader when it is a ByteBufferStreamReader, else null. Lets the
  // standard serializer read a buffer without a virtual call per byte (with
  // the very same operations).
  ByteBufferStreamReader* AsBufferReader() const { return buffer_reader_; }

 protected:
  explicit ByteStreamReader(ByteBufferStreamReader* self)
      : buffer_reader_(self) {}

 private:
  friend class StandardCodecSerializer;

  ByteBufferStreamReader* const buffer_reader_ = nullptr;
  bool malformed_ = false;
  int nesting_depth_ = 0;     // values being read, one per level
  size_t pledged_bytes_ = 0;  // checked against BytesRemaining() per value
};

// Appends the bytes of one message being encoded. Used by one thread for one
// encode.
class ByteStreamWriter {
 public:
  ByteStreamWriter() = default;
  ByteStreamWriter(const ByteStreamWriter&) = delete;
  ByteStreamWriter& operator=(const ByteStreamWriter&) = delete;
  virtual ~ByteStreamWriter() = default;

  virtual void WriteByte(uint8_t byte) = 0;
  virtual void WriteBytes(const uint8_t* data, size_t count) = 0;
  // Appends zero bytes until the length written so far (counted from the
  // start of the message) is a multiple of |alignment|.
  virtual void PadToAlignment(size_t alignment) = 0;

  // This writer when it is a ByteBufferStreamWriter, else null; see
  // ByteStreamReader::AsBufferReader.
  ByteBufferStreamWriter* AsBufferWriter() const { return buffer_writer_; }

 protected:
  explicit ByteStreamWriter(ByteBufferStreamWriter* self)
      : buffer_writer_(self) {}

 private:
  ByteBufferStreamWriter* const buffer_writer_ = nullptr;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_BYTE_STREAMS_H_
