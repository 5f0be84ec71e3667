// The standard message format: writing and reading of every standard type.
#include "embedding/standard_codec_serializer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>
#include <typeinfo>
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

// Writing. Stream is ByteStreamWriter, the final ByteBufferStreamWriter, or
// a VectorAppender.

// Appends to the vector of a ByteBufferStreamWriter through a raw cursor.
// Used only while the exact standard serializer writes one whole value, when
// no other code can look at the vector; it produces the same bytes as the
// writer's own operations. The vector is grown ahead in zeroed chunks and cut
// back to the bytes written on destruction.
class VectorAppender {
 public:
  explicit VectorAppender(std::vector<uint8_t>* vector) : vector_(vector) {
    Sync();
  }
  VectorAppender(const VectorAppender&) = delete;
  VectorAppender& operator=(const VectorAppender&) = delete;
  ~VectorAppender() { Commit(); }

  void WriteByte(uint8_t byte) {
    if (cursor_ == end_) Grow(1);
    *cursor_++ = byte;
  }

  void WriteBytes(const uint8_t* data, size_t count) {
    if (count > kLargeBlock) {
      // One copy straight into the vector, without zeroing ahead.
      Commit();
      vector_->insert(vector_->end(), data, data + count);
      Sync();
      return;
    }
    if (static_cast<size_t>(end_ - cursor_) < count) Grow(count);
    if (count <= 16) {
      CopySmall(data, count);
    } else {
      std::memcpy(cursor_, data, count);
    }
    cursor_ += count;
  }

  void PadToAlignment(size_t alignment) {
    const size_t remainder = static_cast<size_t>(cursor_ - begin_) % alignment;
    if (remainder == 0) return;
    const size_t count = alignment - remainder;
    if (static_cast<size_t>(end_ - cursor_) < count) Grow(count);
    std::memset(cursor_, 0, count);
    cursor_ += count;
  }

 private:
  static constexpr size_t kLargeBlock = 4096;

  // Copies up to 16 bytes with fixed-size moves (two overlapping ones), which
  // compile to plain loads and stores instead of a library call.
  void CopySmall(const uint8_t* data, size_t count) {
    if (count >= 8) {
      std::memcpy(cursor_, data, 8);
      std::memcpy(cursor_ + count - 8, data + count - 8, 8);
    } else if (count >= 4) {
      std::memcpy(cursor_, data, 4);
      std::memcpy(cursor_ + count - 4, data + count - 4, 4);
    } else {
      for (size_t i = 0; i < count; ++i) cursor_[i] = data[i];
    }
  }

  // Cuts the vector back to the bytes written.
  void Commit() { vector_->resize(static_cast<size_t>(cursor_ - begin_)); }

  // Takes the vector's current end as the cursor, with no room ahead.
  void Sync() {
    begin_ = vector_->data();
    cursor_ = end_ = begin_ + vector_->size();
  }

  void Grow(size_t count) {
    const size_t used = static_cast<size_t>(cursor_ - begin_);
    const size_t size =
        std::max(used + count, std::max<size_t>(2 * vector_->size(), 256));
    vector_->resize(size);
    begin_ = vector_->data();
    cursor_ = begin_ + used;
    end_ = begin_ + size;
  }

  std::vector<uint8_t>* vector_;
  uint8_t* begin_ = nullptr;
  uint8_t* cursor_ = nullptr;
  uint8_t* end_ = nullptr;
};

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

// Writes one value. Nested values go through the serializer's virtual
// WriteValue (on |stream|'s ByteStreamWriter), unless kExact, when they are
// written by this same object.
template <typename Stream, bool kExact>
class ValueWriter {
 public:
  ValueWriter(const StandardCodecSerializer& serializer, Stream* stream,
              ByteStreamWriter* virtual_stream)
      : serializer_(serializer),
        stream_(stream),
        virtual_stream_(virtual_stream) {}

  void Write(const EncodableValue& value) const {
    std::visit(*this, value.variant());
  }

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
    for (const EncodableValue& element : list) WriteNested(element);
  }
  void operator()(const ValueMap& map) const {
    stream_->WriteByte(kMap);
    WriteSize(map.size(), stream_);
    for (const auto& [key, value] : map) {
      WriteNested(key);
      WriteNested(value);
    }
  }
  void operator()(const CustomValue&) const {
    stream_->WriteByte(kNull);
    std::cerr
        << "Unhandled custom type in StandardCodecSerializer::WriteValue. "
        << "Custom types require codec extensions." << std::endl;
  }

 private:
  void WriteNested(const EncodableValue& value) const {
    if constexpr (kExact) {
      Write(value);
    } else {
      serializer_.WriteValue(value, virtual_stream_);
    }
  }

  void WriteBlock(const uint8_t* data, size_t size) const {
    WriteSize(size, stream_);
    if (size > 0) stream_->WriteBytes(data, size);
  }

  template <typename T>
  void WriteArray(uint8_t type, const std::vector<T>& value) const {
    stream_->WriteByte(type);
    WriteSize(value.size(), stream_);
    // Padding is written even for an empty list: readers (ours and the Dart
    // side's) always align after the size, and a missing pad would shift
    // every value that follows.
    stream_->PadToAlignment(sizeof(T));
    if (value.empty()) return;
    stream_->WriteBytes(reinterpret_cast<const uint8_t*>(value.data()),
                        value.size() * sizeof(T));
  }

  const StandardCodecSerializer& serializer_;
  Stream* stream_;
  ByteStreamWriter* virtual_stream_;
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
  if constexpr (std::is_same_v<Stream, ByteBufferStreamReader>) {
    // Copied straight from the message: |size| bytes are there.
    const auto* span = reinterpret_cast<const typename Bytes::value_type*>(
        stream->ReadSpan(size));
    return EncodableValue(std::in_place_type<Bytes>, span, span + size);
  } else {
    Bytes bytes(size, 0);
    uint8_t empty = 0;
    stream->ReadBytes(size > 0 ? reinterpret_cast<uint8_t*>(&bytes[0]) : &empty,
                      size);
    return EncodableValue(std::move(bytes));
  }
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

bool StandardCodecSerializer::IsExactlyStandard() const {
  return typeid(*this) == typeid(StandardCodecSerializer);
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  ByteBufferStreamWriter* buffer = stream->AsBufferWriter();
  if (buffer == nullptr) {
    ValueWriter<ByteStreamWriter, false>(*this, stream, stream).Write(value);
  } else if (IsExactlyStandard()) {
    VectorAppender appender(buffer->buffer());
    ValueWriter<VectorAppender, true>(*this, &appender, stream).Write(value);
  } else {
    ValueWriter<ByteBufferStreamWriter, false>(*this, buffer, stream)
        .Write(value);
  }
}

EncodableValue StandardCodecSerializer::ReadValueOfType(
    uint8_t type, ByteStreamReader* stream) const {
  ByteBufferStreamReader* buffer = stream->AsBufferReader();
  if (buffer == nullptr)
    return ReadPayload<ByteStreamReader, false>(type, stream);
  if (IsExactlyStandard()) {
    return ReadPayload<ByteBufferStreamReader, true>(type, buffer);
  }
  return ReadPayload<ByteBufferStreamReader, false>(type, buffer);
}

EncodableValue StandardCodecSerializer::ReadTaggedValue(
    ByteStreamReader* stream) const {
  ByteBufferStreamReader* buffer = stream->AsBufferReader();
  if (buffer == nullptr) return ReadTagged<ByteStreamReader, false>(stream);
  if (IsExactlyStandard()) {
    return ReadTagged<ByteBufferStreamReader, true>(buffer);
  }
  return ReadTagged<ByteBufferStreamReader, false>(buffer);
}

void StandardCodecSerializer::WriteSizeField(size_t size,
                                             ByteStreamWriter* stream) const {
  WriteSize(size, stream);
}

size_t StandardCodecSerializer::ReadSizeField(ByteStreamReader* stream) const {
  return ReadSize(stream);
}

template <typename Stream, bool kExact>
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
      return ReadListElements<Stream, kExact>(ReadSize(stream), stream);
    case kMap:
      return ReadMapEntries<Stream, kExact>(ReadSize(stream), stream);
    default:
      std::cerr << "Unknown type in StandardCodecSerializer::ReadValueOfType: "
                << static_cast<int>(type) << std::endl;
      return EncodableValue();
  }
}

template <typename Stream, bool kExact>
EncodableValue StandardCodecSerializer::ReadTagged(Stream* stream) const {
  if (stream->malformed_) return EncodableValue();
  if (stream->nesting_depth_ >= kMaxNestingDepth) {
    stream->MarkMalformed();
    return EncodableValue();
  }
  NestingLevel level(&stream->nesting_depth_);
  const uint8_t type = stream->ReadByte();
  if constexpr (kExact) {
    return ReadPayload<Stream, kExact>(type, stream);
  } else {
    return ReadValueOfType(type, stream);
  }
}

template <typename Stream, bool kExact>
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
    list.push_back(ReadPledgedValue<Stream, kExact>(stream));
    if (stream->malformed_) return EncodableValue();
  }
  return EncodableValue(std::move(list));
}

template <typename Stream, bool kExact>
EncodableValue StandardCodecSerializer::ReadMapEntries(size_t count,
                                                       Stream* stream) const {
  if (count > stream->BytesAvailable() / 2) {
    stream->MarkMalformed();
    return EncodableValue();
  }
  ValueMap map;
  stream->pledged_bytes_ += 2 * count;
  for (size_t i = 0; i < count; ++i) {
    EncodableValue key = ReadPledgedValue<Stream, kExact>(stream);
    EncodableValue value = ReadPledgedValue<Stream, kExact>(stream);
    if (stream->malformed_) return EncodableValue();
    // Inserts only when no equivalent key is present, so the first
    // occurrence of a key wins. Keys usually arrive in ascending order (every
    // standard writer sorts them), where the end hint makes this constant
    // time.
    map.emplace_hint(map.end(), std::move(key), std::move(value));
  }
  return EncodableValue(std::move(map));
}

template <typename Stream, bool kExact>
EncodableValue StandardCodecSerializer::ReadPledgedValue(Stream* stream) const {
  if (stream->malformed_) return EncodableValue();
  // The values read so far may have used bytes pledged to later ones.
  if (stream->BytesRemaining() < stream->pledged_bytes_) {
    stream->MarkMalformed();
    return EncodableValue();
  }
  --stream->pledged_bytes_;
  return ReadTagged<Stream, kExact>(stream);
}

}  // namespace flutter
