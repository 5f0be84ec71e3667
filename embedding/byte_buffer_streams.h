// ByteBufferStreamReader and ByteBufferStreamWriter: the byte streams over a
// borrowed memory buffer and a borrowed growable byte vector that the
// standard message codec decodes from and encodes into.
#ifndef ORVELLA_EMBEDDING_BYTE_BUFFER_STREAMS_H_
#define ORVELLA_EMBEDDING_BYTE_BUFFER_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "embedding/byte_streams.h"

namespace flutter {

// Reads |size| bytes at |bytes|, which must stay valid and unchanged while
// the reader is used; never copies the buffer. A short read writes the line
// "Invalid read in StandardCodecByteStreamReader" to standard error (one line
// per failed read, flushed) and leaves the destination and the location as
// they were.
class ByteBufferStreamReader final : public ByteStreamReader {
 public:
  ByteBufferStreamReader(const uint8_t* bytes, size_t size)
      : ByteStreamReader(this), bytes_(bytes), size_(size) {}
  ~ByteBufferStreamReader() override = default;

  uint8_t ReadByte() override {
    if (location_ >= size_) {
      ReportInvalidRead();
      return 0;
    }
    return bytes_[location_++];
  }

  void ReadBytes(uint8_t* destination, size_t count) override {
    if (location_ > size_ || count > size_ - location_) {
      ReportInvalidRead();
      return;
    }
    if (count > 0) std::memcpy(destination, bytes_ + location_, count);
    location_ += count;
  }

  void SkipToAlignment(size_t alignment) override {
    const size_t remainder = location_ % alignment;
    if (remainder != 0) location_ += alignment - remainder;
  }

  size_t BytesRemaining() const override {
    return location_ >= size_ ? 0 : size_ - location_;
  }

  // Returns the next |count| bytes in place and advances past them; when
  // fewer are left, reports a short read as ReadBytes does and returns null.
  const uint8_t* ReadSpan(size_t count) {
    if (location_ > size_ || count > size_ - location_) {
      ReportInvalidRead();
      return nullptr;
    }
    const uint8_t* span = bytes_ + location_;
    location_ += count;
    return span;
  }

  // Offset of the next byte from the start of the buffer; may exceed the size
  // after SkipToAlignment.
  size_t location() const { return location_; }

 private:
  static void ReportInvalidRead();

  const uint8_t* bytes_;
  size_t size_;
  size_t location_ = 0;
};

// Appends to |*buffer|, which must outlive the writer. Alignment is counted
// from the start of |*buffer|, so a message must be written into an empty
// vector.
class ByteBufferStreamWriter final : public ByteStreamWriter {
 public:
  explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer)
      : ByteStreamWriter(this), buffer_(buffer) {}
  ~ByteBufferStreamWriter() override = default;

  void WriteByte(uint8_t byte) override { buffer_->push_back(byte); }

  void WriteBytes(const uint8_t* data, size_t count) override {
    buffer_->insert(buffer_->end(), data, data + count);
  }

  void PadToAlignment(size_t alignment) override {
    const size_t remainder = buffer_->size() % alignment;
    if (remainder != 0)
      buffer_->resize(buffer_->size() + alignment - remainder);
  }

  std::vector<uint8_t>* buffer() const { return buffer_; }

 private:
  std::vector<uint8_t>* buffer_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_BYTE_BUFFER_STREAMS_H_
