// Buffer-backed byte streams of the standard message codec.
#include "embedding/byte_buffer_streams.h"

#include <cstring>
#include <iostream>

namespace flutter {
namespace {

void ReportInvalidRead() {
  std::cerr << "Invalid read in StandardCodecByteStreamReader" << std::endl;
}

}  // namespace

uint8_t ByteBufferStreamReader::ReadByte() {
  if (location_ >= size_) {
    ReportInvalidRead();
    return 0;
  }
  return bytes_[location_++];
}

void ByteBufferStreamReader::ReadBytes(uint8_t* destination, size_t count) {
  if (count > BytesRemaining() || location_ > size_) {
    ReportInvalidRead();
    return;
  }
  if (count > 0) std::memcpy(destination, bytes_ + location_, count);
  location_ += count;
}

void ByteBufferStreamReader::SkipToAlignment(size_t alignment) {
  const size_t remainder = location_ % alignment;
  if (remainder != 0) location_ += alignment - remainder;
}

size_t ByteBufferStreamReader::BytesRemaining() const {
  return location_ >= size_ ? 0 : size_ - location_;
}

void ByteBufferStreamWriter::WriteByte(uint8_t byte) {
  buffer_->push_back(byte);
}

void ByteBufferStreamWriter::WriteBytes(const uint8_t* data, size_t count) {
  buffer_->insert(buffer_->end(), data, data + count);
}

void ByteBufferStreamWriter::PadToAlignment(size_t alignment) {
  const size_t remainder = buffer_->size() % alignment;
  if (remainder == 0) return;
  for (size_t i = remainder; i < alignment; ++i) WriteByte(0);
}

}  // namespace flutter
