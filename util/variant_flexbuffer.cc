/*
 * Turns Variant trees into flexbuffer bytes and back. Writing recurses from WriteValue through
 * WriteVector and WriteMap into the one Builder that Build owns, and a false from any depth ends
 * as an empty result. Reading outside bytes runs FlexbufferChecker over the buffer first, and the
 * recursive VariantFromFlexbuffer follows only when that accepts. The two must agree on what is
 * read: a type whose data the conversion starts to read needs a matching case in CheckValue.
 */
#include "util/variant_flexbuffer.h"

#include <cstring>
#include <memory>
#include <string>

#include "util/log.h"

namespace firebase {
namespace {

constexpr size_t kBuilderInitialSize = 512;
// Containers nested deeper than this are not read from outside bytes.
constexpr int kMaxNestingDepth = 64;

// ---- Variant to flexbuffer ----

bool WriteValue(const Variant& variant, flexbuffers::Builder* builder);

// EndVector folds what was pushed since StartVector into one vector. A false return leaves the
// container open, so the Builder must then be dropped, as Build does.
bool WriteVector(const std::vector<Variant>& vector,
                 flexbuffers::Builder* builder) {
  const size_t start = builder->StartVector();
  for (const Variant& element : vector) {
    if (!WriteValue(element, builder)) return false;
  }
  // Untyped keeps a type byte per element, so mixed elements are possible. A typed vector would
  // come back empty from VariantFromFlexbuffer.
  builder->EndVector(start, /*typed=*/false, /*fixed=*/false);
  return true;
}

bool WriteMap(const std::map<Variant, Variant>& map,
              flexbuffers::Builder* builder) {
  const size_t start = builder->StartMap();
  for (const auto& entry : map) {
    if (!entry.first.is_fundamental_type()) {
      LogAtError(
          "Variants of non-fundamental types may not be used as map keys.");
      return false;
    }
    // The Int64 5 becomes the key "5" and the double 0.5 becomes "0.5000000000000000".
    builder->Key(ConvertedToText(entry.first).TextPayload());
    if (!WriteValue(entry.second, builder)) return false;
  }
  builder->EndMap(start);
  return true;
}

bool WriteValue(const Variant& variant, flexbuffers::Builder* builder) {
  switch (variant.internal_type()) {
    case Variant::kInternalTypeNull:
      builder->Null();
      return true;
    case Variant::kInternalTypeInt64:
      builder->Int(variant.Int64Payload());
      return true;
    case Variant::kInternalTypeDouble:
      builder->Double(variant.DoublePayload());
      return true;
    case Variant::kInternalTypeBool:
      builder->Bool(variant.BoolPayload());
      return true;
    case Variant::kInternalTypeVector:
      return WriteVector(variant.VectorPayload(), builder);
    case Variant::kInternalTypeMap:
      return WriteMap(variant.MapPayload(), builder);
    default:
      if (variant.is_string()) {
        builder->String(variant.TextPayload());
        return true;
      }
      LogAtError("Variants containing blobs are not supported.");
      return false;
  }
}

// Finish needs exactly one complete value, hence the return before it when a write has failed.
// Empty bytes can only mean failure, because a finished buffer has at least three bytes: root
// slot, type and width.
template <typename WriteRoot>
std::vector<uint8_t> Build(WriteRoot write_root) {
  flexbuffers::Builder builder(kBuilderInitialSize,
                               flexbuffers::BUILDER_FLAG_SHARE_KEYS);
  if (!write_root(&builder)) return std::vector<uint8_t>();
  builder.Finish();
  return builder.GetBuffer();
}

// ---- Checking outside bytes ----

bool IsByteWidth(uint64_t width) {
  // Zero must be refused before IsAligned sees a width read from the buffer, since it divides by
  // it.
  return width == 1 || width == 2 || width == 4 || width == 8;
}

// Walks a flexbuffer the way the conversion below reads it, and accepts it
// only when every byte that reading touches lies inside the buffer, every
// offset points backwards to an address aligned for its width, nesting stays
// within kMaxNestingDepth, and no more than |size| values are visited (so
// that shared children cannot multiply the work). Reads nothing outside.
class FlexbufferChecker {
 public:
  // |buffer| must be aligned to 8 bytes.
  FlexbufferChecker(const uint8_t* buffer, size_t size)
      : buffer_(buffer), size_(size), values_left_(size) {}

  // The buffer is read from its end: width byte, packed type, then the root slot before them. In
  // {0x05, 0x04, 0x01} the slot is one byte wide, the type is 4 >> 2 = 1 (FBT_INT) and the value
  // is 5.
  bool CheckRoot() {
    if (size_ < 3) return false;
    const uint8_t root_width = buffer_[size_ - 1];
    const uint8_t packed_type = buffer_[size_ - 2];
    if (!IsByteWidth(root_width) || size_ - 2 < root_width) return false;
    const uint8_t* root = buffer_ + size_ - 2 - root_width;
    return IsAligned(root, root_width) &&
           CheckValue(root, root_width, packed_type, 0);
  }

 private:
  // Compares against the space left instead of adding, because an offset plus a 64-bit length from
  // the buffer could wrap around.
  bool Contains(const uint8_t* start, uint64_t length) const {
    if (start < buffer_) return false;
    const uint64_t offset = static_cast<uint64_t>(start - buffer_);
    return offset <= size_ && length <= size_ - offset;
  }

  // Whether |length| bytes of the buffer precede |at|.
  bool HasBefore(const uint8_t* at, uint64_t length) const {
    return static_cast<uint64_t>(at - buffer_) >= length;
  }

  bool IsAligned(const uint8_t* at, uint64_t width) const {
    return static_cast<uint64_t>(at - buffer_) % width == 0;
  }

  // The budget runs out only for buffers that share children: otherwise each value or key has a
  // slot of its own, at least one byte wide, so |size| visits suffice.
  bool TakeValue() {
    if (values_left_ == 0) return false;
    --values_left_;
    return true;
  }

  // Follows the offset stored in the |width|-byte slot |slot| (inside the
  // buffer) to a target aligned for |target_width|.
  bool FollowOffset(const uint8_t* slot, uint8_t width, uint64_t target_width,
                    const uint8_t** target) const {
    // An element may point back at its own vector, so offsets can form a cycle. It is the depth
    // limit and the value budget that end such a walk, not this test.
    const uint64_t offset = flexbuffers::ReadUInt64(slot, width);
    if (offset > static_cast<uint64_t>(slot - buffer_)) return false;
    *target = slot - offset;
    return IsAligned(*target, target_width);
  }

  // Reads the size field before |data| and checks that |count| elements of
  // |element_width| bytes follow it.
  bool CheckSized(const uint8_t* data, uint8_t width, uint64_t element_width,
                  uint64_t* count) const {
    if (!HasBefore(data, width)) return false;
    *count = flexbuffers::ReadUInt64(data - width, width);
    // Bounding the count first keeps the product from wrapping: a count of 2^61 with 8-byte
    // elements would multiply to 0 and pass Contains.
    return *count <= size_ && Contains(data, *count * element_width);
  }

  // A key has no size field and is later read up to its NUL, so one must turn up before the buffer
  // ends.
  bool CheckKey(const uint8_t* key) const {
    return Contains(key, 1) &&
           std::memchr(key, 0, size_ - static_cast<size_t>(key - buffer_)) !=
               nullptr;
  }

  // A value of |packed_type| in the |parent_width|-byte slot |slot|.
  bool CheckValue(const uint8_t* slot, uint8_t parent_width,
                  uint8_t packed_type, int depth) {
    if (!TakeValue()) return false;
    // The upper six bits are the type and the lower two the width exponent: 0x2A gives 10
    // (FBT_VECTOR) and 1 << 2 = 4 bytes. That width belongs to the target, while |parent_width| is
    // that of the slot.
    const auto type = static_cast<flexbuffers::Type>(packed_type >> 2);
    const uint8_t width = static_cast<uint8_t>(1u << (packed_type & 3));
    const uint8_t* target = nullptr;
    switch (type) {
      case flexbuffers::FBT_INDIRECT_INT:
      case flexbuffers::FBT_INDIRECT_UINT:
      case flexbuffers::FBT_INDIRECT_FLOAT:
        return FollowOffset(slot, parent_width, width, &target) &&
               Contains(target, width);
      case flexbuffers::FBT_KEY:
        return FollowOffset(slot, parent_width, 1, &target) && CheckKey(target);
      case flexbuffers::FBT_STRING: {
        uint64_t length = 0;
        return FollowOffset(slot, parent_width, width, &target) &&
               CheckSized(target, width, 1, &length);
      }
      case flexbuffers::FBT_VECTOR:
        // The root has depth 0, so the 64th container in a chain sits at depth 63 and passes, and
        // the 65th is refused.
        return depth < kMaxNestingDepth &&
               FollowOffset(slot, parent_width, width, &target) &&
               CheckUntypedVector(target, width, depth + 1, nullptr);
      case flexbuffers::FBT_MAP:
        return depth < kMaxNestingDepth &&
               FollowOffset(slot, parent_width, width, &target) &&
               CheckMap(target, width, depth + 1);
      default:
        // Inline scalars live in the slot; typed vectors, blobs and unknown
        // types are converted without reading their data.
        return true;
    }
  }

  // Elements of |width| bytes followed by one type byte each.
  bool CheckUntypedVector(const uint8_t* data, uint8_t width, int depth,
                          uint64_t* count_out) {
    uint64_t count = 0;
    // With 3 elements of width 2, the size lies at data - 2, the elements fill bytes 0 to 5 and
    // the types bytes 6 to 8.
    if (!CheckSized(data, width, width, &count) ||
        !Contains(data + count * width, count)) {
      return false;
    }
    const uint8_t* types = data + count * width;
    for (uint64_t i = 0; i < count; ++i) {
      if (!CheckValue(data + i * width, width, types[i], depth)) return false;
    }
    if (count_out != nullptr) *count_out = count;
    return true;
  }

  // Values as an untyped vector, preceded by the offset and byte width of
  // the key vector and the size.
  bool CheckMap(const uint8_t* values, uint8_t width, int depth) {
    uint64_t value_count = 0;
    if (!HasBefore(values, 3 * width) ||
        !CheckUntypedVector(values, width, depth, &value_count)) {
      return false;
    }
    const uint8_t* prefix = values - 3 * width;
    const uint64_t key_width = flexbuffers::ReadUInt64(prefix + width, width);
    const uint8_t* keys = nullptr;
    uint64_t key_count = 0;
    // The width test comes first because FollowOffset divides by the width and the casts would cut
    // 257 down to 1.
    if (!IsByteWidth(key_width) ||
        !FollowOffset(prefix, width, key_width, &keys) ||
        !CheckSized(keys, static_cast<uint8_t>(key_width), key_width,
                    &key_count)) {
      return false;
    }
    // Only pairs are converted, so keys beyond the shorter count go unchecked. Keys draw on the
    // same budget as values: a map of 10 scalar pairs costs 21.
    const uint64_t read = key_count < value_count ? key_count : value_count;
    for (uint64_t i = 0; i < read; ++i) {
      const uint8_t* key = nullptr;
      if (!TakeValue() ||
          !FollowOffset(keys + i * key_width, static_cast<uint8_t>(key_width),
                        1, &key) ||
          !CheckKey(key)) {
        return false;
      }
    }
    return true;
  }

  const uint8_t* const buffer_;
  const size_t size_;
  size_t values_left_;
};

}  // namespace

std::vector<uint8_t> VariantFlexbufferBytes(const Variant& variant) {
  return Build([&](flexbuffers::Builder* builder) {
    return WriteValue(variant, builder);
  });
}

std::vector<uint8_t> VariantFlexbufferBytes(
    const std::vector<Variant>& vector) {
  return Build([&](flexbuffers::Builder* builder) {
    return WriteVector(vector, builder);
  });
}

std::vector<uint8_t> VariantFlexbufferBytes(
    const std::map<Variant, Variant>& map) {
  return Build(
      [&](flexbuffers::Builder* builder) { return WriteMap(map, builder); });
}

// Checks nothing itself and recurses once per nesting level, so sizes, offsets and depth must have
// been verified before.
Variant VariantFromFlexbuffer(const flexbuffers::Reference& reference) {
  switch (reference.GetType()) {
    case flexbuffers::FBT_INT:
    case flexbuffers::FBT_INDIRECT_INT:
    case flexbuffers::FBT_UINT:
    case flexbuffers::FBT_INDIRECT_UINT:
      return Variant(reference.AsInt64());
    case flexbuffers::FBT_FLOAT:
    case flexbuffers::FBT_INDIRECT_FLOAT:
      return Variant(reference.AsDouble());
    case flexbuffers::FBT_BOOL:
      return Variant(reference.AsBool());
    case flexbuffers::FBT_KEY:
      // The std::string matters: given a const char*, Variant would borrow the text, which dies
      // with the flexbuffer.
      return Variant(std::string(reference.AsKey()));
    case flexbuffers::FBT_STRING: {
      const flexbuffers::String text = reference.AsString();
      return Variant(std::string(text.c_str(), text.length()));
    }
    case flexbuffers::FBT_MAP: {
      const flexbuffers::Map map = reference.AsMap();
      const flexbuffers::TypedVector keys = map.Keys();
      const flexbuffers::Vector values = map.Values();
      // Keys and values carry separate sizes, which can differ in bytes no Builder wrote. CheckMap
      // covers the same shorter count.
      const size_t count =
          keys.size() < values.size() ? keys.size() : values.size();
      std::map<Variant, Variant> entries;
      for (size_t i = 0; i < count; ++i) {
        entries[VariantFromFlexbuffer(keys[i])] =
            VariantFromFlexbuffer(values[i]);
      }
      return Variant(std::move(entries));
    }
    case flexbuffers::FBT_VECTOR: {
      const flexbuffers::Vector vector = reference.AsVector();
      std::vector<Variant> elements;
      elements.reserve(vector.size());
      for (size_t i = 0; i < vector.size(); ++i) {
        elements.push_back(VariantFromFlexbuffer(vector[i]));
      }
      return Variant(std::move(elements));
    }
    case flexbuffers::FBT_BLOB:
      LogAtError("Flexbuffers containing blobs are not supported.");
      return Variant();
    default:
      // CheckValue accepts these without looking at their data, so their size and elements must
      // stay unread here.
      if (flexbuffers::IsTypedVector(reference.GetType()) ||
          flexbuffers::IsFixedTypedVector(reference.GetType())) {
        return Variant(std::vector<Variant>());
      }
      return Variant();
  }
}

Variant VariantFromFlexbuffer(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 3) return Variant();
  // Alignment is checked relative to the buffer start, so the buffer itself
  // must sit on an 8-byte boundary.
  std::unique_ptr<uint64_t[]> aligned_copy;
  const uint8_t* buffer = data;
  if (reinterpret_cast<uintptr_t>(data) % 8 != 0) {
    // Rounds up to whole words: 13 bytes need (13 + 7) / 8 = 2. The checker and GetRoot still get
    // |size|, because the root is found from the end and the padding must not count.
    aligned_copy.reset(new uint64_t[(size + 7) / 8]);
    std::memcpy(aligned_copy.get(), data, size);
    buffer = reinterpret_cast<const uint8_t*>(aligned_copy.get());
  }
  FlexbufferChecker checker(buffer, size);
  if (!checker.CheckRoot()) return Variant();
  return VariantFromFlexbuffer(flexbuffers::GetRoot(buffer, size));
}

}  // namespace firebase
