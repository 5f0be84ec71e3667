// The standard message format: writing and reading of every standard type.
#include "embedding/standard_codec_serializer.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "embedding/byte_buffer_streams.h"

// Numbers go to the wire in host order, which is little-endian on every
// target of this program.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The standard message format needs a little-endian host."
#endif

namespace flutter {
namespace {

enum StandardType : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLegacyString = 5,  // read as a string, never written
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Writing. Stream is ByteStreamWriter or the final ByteBufferStreamWriter.

template <typename T, typename Stream>
void WriteScalar(T value, Stream* stream) {
  stream->WriteBytes(reinterpret_cast<const uint8_t*>(&value), sizeof(T));
}

template <typename Stream>
void WriteSize(size_t size, Stream* stream) {
  if (size < 254) {
    stream->WriteByte(static_cast<uint8_t>(size));
  } else if (size <= 0xffff) {
    stream->WriteByte(254);
    WriteScalar(static_cast<uint16_t>(size), stream);
  } else {
    stream->WriteByte(255);
    WriteScalar(static_cast<uint32_t>(size), stream);
  }
}

template <typename Stream>
class ValueWriter {
 public:
  ValueWriter(const StandardCodecSerializer& serializer, Stream* stream)
      : serializer_(serializer), stream_(stream) {}

  void operator()(const std::monostate&) const { stream_->WriteByte(kNull); }
  void operator()(bool value) const {
    stream_->WriteByte(value ? kTrue : kFalse);
  }
  void operator()(int32_t value) const {
    stream_->WriteByte(kInt32);
    WriteScalar(value, stream_);
  }
  void operator()(int64_t value) const {
    stream_->WriteByte(kInt64);
    WriteScalar(value, stream_);
  }
  void operator()(double value) const {
    stream_->WriteByte(kFloat64);
    stream_->PadToAlignment(8);
    WriteScalar(value, stream_);
  }
  void operator()(const std::string& value) const {
    stream_->WriteByte(kString);
    WriteBlock(reinterpret_cast<const uint8_t*>(value.data()), value.size());
  }
  void operator()(const std::vector<uint8_t>& value) const {
    stream_->WriteByte(kUInt8List);
    WriteBlock(value.data(), value.size());
  }
  void operator()(const std::vector<int32_t>& value) const {
    WriteArray(kInt32List, value);
  }
  void operator()(const std::vector<int64_t>& value) const {
    WriteArray(kInt64List, value);
  }
  void operator()(const std::vector<double>& value) const {
    WriteArray(kFloat64List, value);
  }
  void operator()(const std::vector<float>& value) const {
    WriteArray(kFloat32List, value);
  }
  void operator()(const ValueList& list) const {
    stream_->WriteByte(kList);
    WriteSize(list.size(), stream_);
    for (const EncodableValue& element : list) {
      serializer_.WriteValue(element, stream_);
    }
  }
  void operator()(const ValueMap& map) const {
    stream_->WriteByte(kMap);
    WriteSize(map.size(), stream_);
    for (const auto& [key, value] : map) {
      serializer_.WriteValue(key, stream_);
      serializer_.WriteValue(value, stream_);
    }
  }
  void operator()(const CustomValue&) const {
    stream_->WriteByte(kNull);
    std::cerr
        << "Unhandled custom type in StandardCodecSerializer::WriteValue. "
        << "Custom types require codec extensions." << std::endl;
  }

 private:
  void WriteBlock(const uint8_t* data, size_t size) const {
    WriteSize(size, stream_);
    if (size > 0) stream_->WriteBytes(data, size);
  }

  template <typename T>
  void WriteArray(uint8_t type, const std::vector<T>& value) const {
    stream_->WriteByte(type);
    WriteSize(value.size(), stream_);
    if (value.empty()) return;
    stream_->PadToAlignment(sizeof(T));
    stream_->WriteBytes(reinterpret_cast<const uint8_t*>(value.data()),
                        value.size() * sizeof(T));
  }

  const StandardCodecSerializer& serializer_;
  Stream* stream_;
};

// Reading. Stream is ByteStreamReader or the final ByteBufferStreamReader.

// A short read leaves the initial zero.
template <typename T, typename Stream>
T ReadScalar(Stream* stream) {
  T value = 0;
  stream->ReadBytes(reinterpret_cast<uint8_t*>(&value), sizeof(T));
  return value;
}

template <typename Stream>
size_t ReadSize(Stream* stream) {
  const uint8_t first = stream->ReadByte();
  if (first < 254) return first;
  if (first == 254) return ReadScalar<uint16_t>(stream);
  return ReadScalar<uint32_t>(stream);
}

// Reads |size| bytes into a new container of bytes (std::string or
// std::vector<uint8_t>); a size larger than what is available rejects the
// message.
template <typename Bytes, typename Stream>
EncodableValue ReadBlock(size_t size, Stream* stream) {
  if (size > stream->BytesAvailable()) {
    stream->MarkMalformed();
    return EncodableValue();
  }
  Bytes bytes(size, 0);
  uint8_t empty = 0;
  stream->ReadBytes(size > 0 ? reinterpret_cast<uint8_t*>(&bytes[0]) : &empty,
                    size);
  return EncodableValue(std::move(bytes));
}

// Reads an array of |count| elements after aligning to the element size; an
// empty array still aligns and reads zero bytes, which reports a short read
// when the alignment went past the end.
template <typename T, typename Stream>
EncodableValue ReadArray(size_t count, Stream* stream) {
  stream->SkipToAlignment(sizeof(T));
  if (count > stream->BytesAvailable() / sizeof(T)) {
    stream->MarkMalformed();
    return EncodableValue();
  }
  std::vector<T> elements(count);
  uint8_t empty = 0;
  stream->ReadBytes(
      count > 0 ? reinterpret_cast<uint8_t*>(elements.data()) : &empty,
      count * sizeof(T));
  return EncodableValue(std::move(elements));
}

// Counts one nesting level for as long as it lives.
class NestingLevel {
 public:
  explicit NestingLevel(int* depth) : depth_(depth) { ++*depth_; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
  ~NestingLevel() { --*depth_; }

 private:
  int* depth_;
};

}  // namespace

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  static const StandardCodecSerializer instance;
  return instance;
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  if (ByteBufferStreamWriter* buffer = stream->AsBufferWriter()) {
    std::visit(ValueWriter<ByteBufferStreamWriter>(*this, buffer),
               value.variant());
  } else {
    std::visit(ValueWriter<ByteStreamWriter>(*this, stream), value.variant());
  }
}

EncodableValue StandardCodecSerializer::ReadValueOfType(
    uint8_t type, ByteStreamReader* stream) const {
  if (ByteBufferStreamReader* buffer = stream->AsBufferReader()) {
    return ReadPayload(type, buffer);
  }
  return ReadPayload(type, stream);
}

EncodableValue StandardCodecSerializer::ReadTaggedValue(
    ByteStreamReader* stream) const {
  if (ByteBufferStreamReader* buffer = stream->AsBufferReader()) {
    return ReadTagged(buffer);
  }
  return ReadTagged(stream);
}

void StandardCodecSerializer::WriteSizeField(size_t size,
                                             ByteStreamWriter* stream) const {
  WriteSize(size, stream);
}

size_t StandardCodecSerializer::ReadSizeField(ByteStreamReader* stream) const {
  return ReadSize(stream);
}

template <typename Stream>
EncodableValue StandardCodecSerializer::ReadPayload(uint8_t type,
                                                    Stream* stream) const {
  switch (type) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return EncodableValue(true);
    case kFalse:
      return EncodableValue(false);
    case kInt32:
      return EncodableValue(ReadScalar<int32_t>(stream));
    case kInt64:
      return EncodableValue(ReadScalar<int64_t>(stream));
    case kFloat64:
      stream->SkipToAlignment(8);
      return EncodableValue(ReadScalar<double>(stream));
    case kLegacyString:
    case kString:
      return ReadBlock<std::string>(ReadSize(stream), stream);
    case kUInt8List:
      return ReadBlock<std::vector<uint8_t>>(ReadSize(stream), stream);
    case kInt32List:
      return ReadArray<int32_t>(ReadSize(stream), stream);
    case kInt64List:
      return ReadArray<int64_t>(ReadSize(stream), stream);
    case kFloat64List:
      return ReadArray<double>(ReadSize(stream), stream);
    case kFloat32List:
      return ReadArray<float>(ReadSize(stream), stream);
    case kList:
      return ReadListElements(ReadSize(stream), stream);
    case kMap:
      return ReadMapEntries(ReadSize(stream), stream);
    default:
      std::cerr << "Unknown type in StandardCodecSerializer::ReadValueOfType: "
                << static_cast<int>(type) << std::endl;
      return EncodableValue();
  }
}

template <typename Stream>
EncodableValue StandardCodecSerializer::ReadTagged(Stream* stream) const {
  if (stream->malformed_) return EncodableValue();
  if (stream->nesting_depth_ >= kMaxNestingDepth) {
    stream->MarkMalformed();
    return EncodableValue();
  }
  NestingLevel level(&stream->nesting_depth_);
  const uint8_t type = stream->ReadByte();
  return ReadValueOfType(type, stream);
}

template <typename Stream>
EncodableValue StandardCodecSerializer::ReadListElements(size_t count,
                                                         Stream* stream) const {
  if (count > stream->BytesAvailable()) {
    stream->MarkMalformed();
    return EncodableValue();
  }
  ValueList list;
  list.reserve(count);
  stream->pledged_bytes_ += count;
  for (size_t i = 0; i < count; ++i) {
    list.push_back(ReadPledgedValue(stream));
    if (stream->malformed_) return EncodableValue();
  }
  return EncodableValue(std::move(list));
}

template <typename Stream>
EncodableValue StandardCodecSerializer::ReadMapEntries(size_t count,
                                                       Stream* stream) const {
  if (count > stream->BytesAvailable() / 2) {
    stream->MarkMalformed();
    return EncodableValue();
  }
  ValueMap map;
  stream->pledged_bytes_ += 2 * count;
  for (size_t i = 0; i < count; ++i) {
    EncodableValue key = ReadPledgedValue(stream);
    EncodableValue value = ReadPledgedValue(stream);
    if (stream->malformed_) return EncodableValue();
    // The first occurrence of a key wins. Keys usually arrive in ascending
    // order (every standard writer sorts them), so try the end first.
    if (map.empty() || map.rbegin()->first < key) {
      map.emplace_hint(map.end(), std::move(key), std::move(value));
    } else {
      map.try_emplace(std::move(key), std::move(value));
    }
  }
  return EncodableValue(std::move(map));
}

template <typename Stream>
EncodableValue StandardCodecSerializer::ReadPledgedValue(Stream* stream) const {
  if (stream->malformed_) return EncodableValue();
  // The values read so far may have used bytes pledged to later ones.
  if (stream->BytesRemaining() < stream->pledged_bytes_) {
    stream->MarkMalformed();
    return EncodableValue();
  }
  --stream->pledged_bytes_;
  return ReadTagged(stream);
}

}  // namespace flutter
