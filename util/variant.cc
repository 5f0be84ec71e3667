/*
 * Holds one value of a changeable type as a tag, |type_|, and a union, |value_|, whose active
 * member the tag selects. Mutable strings, vectors, maps and mutable blobs are owned on the heap,
 * while static strings and static blobs are borrowed pointers that must outlive their use here.
 * Clear frees what the tag marks as owned, so tag and union have to change together; CopyFrom,
 * MoveFrom and AssignOwnedText therefore expect a target that owns nothing. The conversions read
 * through the payload methods, which check the tag and fall back to an empty value.
 */
#include "util/variant.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "util/log_assert.h"

namespace firebase {
namespace {

// Indexed directly by internal type in TypeName, so the order must follow the enumeration's
// values.
const char* const kTypeNames[Variant::kMaxInternalTypeValue] = {
    "Null",         "Int64",         "Double",     "Bool",
    "StaticString", "MutableString", "Vector",     "Map",
    "StaticBlob",   "MutableBlob",   "SmallString"};

// Has static storage, so a Variant can borrow it and TextPayload can return it without a lifetime
// concern.
const char kEmptyText[] = "";

// Ordering rank of each internal type: numbers before bools before text
// before containers before blobs; the three string types share one rank and
// so do the two blob types.
int OrderRank(Variant::InternalType type) {
  switch (type) {
    case Variant::kInternalTypeNull:
      return 0;
    case Variant::kInternalTypeInt64:
      return 1;
    case Variant::kInternalTypeDouble:
      return 2;
    case Variant::kInternalTypeBool:
      return 3;
    case Variant::kInternalTypeStaticString:
    case Variant::kInternalTypeMutableString:
    case Variant::kInternalTypeSmallString:
      return 4;
    case Variant::kInternalTypeVector:
      return 6;
    case Variant::kInternalTypeMap:
      return 7;
    default:
      return 8;
  }
}

// |size| is the length of both blobs; the caller has already ordered blobs of different sizes. An
// empty blob may have a null pointer, which memcmp must not be given.
bool BlobBytesLess(const uint8_t* a, const uint8_t* b, size_t size) {
  return size > 0 && std::memcmp(a, b, size) < 0;
}

bool BlobBytesEqual(const uint8_t* a, const uint8_t* b, size_t size) {
  return size == 0 || a == b || std::memcmp(a, b, size) == 0;
}

// |value| truncated toward zero, saturating at the ends of the Int64 range;
// NaN gives 0.
int64_t TruncateToInt64(double value) {
  // 2^63 is exact as a double, while INT64_MAX is not and would round up to it. Hence >= at the
  // top, but < at the bottom, where -2^63 itself still fits. The cast is undefined outside this
  // range; within it, -2.7 gives -2.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= kTwoTo63) return INT64_MAX;
  if (value < -kTwoTo63) return INT64_MIN;
  return static_cast<int64_t>(value);
}

std::string FormatFixed16(double value) {
  // The first call only measures, since the text of a large double can run to over 300 characters.
  // For 0.5 the length is 18; the buffer gets 19 for the terminating NUL, which the resize then
  // drops.
  const int length = std::snprintf(nullptr, 0, "%.16f", value);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(&text[0], text.size(), "%.16f", value);
  text.resize(static_cast<size_t>(length));
  return text;
}

}  // namespace

Variant::Variant(int64_t value) : type_(kInternalTypeInt64) {
  value_.int64_value = value;
}

Variant::Variant(double value) : type_(kInternalTypeDouble) {
  value_.double_value = value;
}

Variant::Variant(bool value) : type_(kInternalTypeBool) {
  value_.int64_value = 0;
  value_.bool_value = value;
}

// Borrows |text| without copying it, so the characters must stay alive as long as this Variant or
// a copy of it is in use. Null is stored as empty text.
Variant::Variant(const char* text) : type_(kInternalTypeStaticString) {
  value_.static_string = text != nullptr ? text : kEmptyText;
}

// Starts as Null because AssignOwnedText picks the final type from the length.
Variant::Variant(const std::string& text) : type_(kInternalTypeNull) {
  AssignOwnedText(text);
}

Variant::Variant(std::vector<Variant> vector) : type_(kInternalTypeVector) {
  value_.vector = new std::vector<Variant>(std::move(vector));
}

Variant::Variant(std::map<Variant, Variant> map) : type_(kInternalTypeMap) {
  value_.map = new std::map<Variant, Variant>(std::move(map));
}

Variant::Variant(const Variant& other) : type_(kInternalTypeNull) {
  CopyFrom(other);
}

Variant::Variant(Variant&& other) noexcept : type_(kInternalTypeNull) {
  MoveFrom(other);
}

// Both assignments go through a temporary, so that assigning a Variant from
// one of its own elements is safe.
Variant& Variant::operator=(const Variant& other) {
  if (this == &other) return *this;
  // The copy is made while the old value is still intact, so an allocation that throws leaves this
  // Variant unchanged.
  Variant copy(other);
  // MoveFrom overwrites the union without freeing it, so the old value has to be released first.
  // The temporary ends up Null and its destructor frees nothing.
  Clear();
  MoveFrom(copy);
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this == &other) return *this;
  Variant taken(std::move(other));
  Clear();
  MoveFrom(taken);
  return *this;
}

Variant::~Variant() { Clear(); }

// Releases the owned value and leaves Null, so that a second call, or the destructor after it,
// finds nothing to free. Borrowed and in-place values need no release.
void Variant::Clear() {
  switch (type_) {
    case kInternalTypeMutableString:
      delete value_.mutable_string;
      break;
    case kInternalTypeVector:
      delete value_.vector;
      break;
    case kInternalTypeMap:
      delete value_.map;
      break;
    case kInternalTypeMutableBlob:
      delete[] value_.blob.bytes;
      break;
    default:
      break;
  }
  type_ = kInternalTypeNull;
  value_.int64_value = 0;
}

// Stores short text inside the union and longer text on the heap. Frees nothing, so the caller
// must make sure that no owned value is present.
void Variant::AssignOwnedText(const std::string& text) {
  // The small buffer needs one byte beyond kMaxSmallStringSize for the NUL written below.
  if (text.size() <= kMaxSmallStringSize) {
    std::memcpy(value_.small_string, text.data(), text.size());
    value_.small_string[text.size()] = '\0';
    type_ = kInternalTypeSmallString;
  } else {
    value_.mutable_string = new std::string(text);
    type_ = kInternalTypeMutableString;
  }
}

// Deep-copies what |other| owns and shares what it borrows. The target must own nothing. The tag
// is set after the allocation, so it never names a pointer that has not been stored.
void Variant::CopyFrom(const Variant& other) {
  switch (other.type_) {
    case kInternalTypeMutableString:
      // Chooses the storage again by length, so the copy of a short mutable string becomes a small
      // string.
      AssignOwnedText(*other.value_.mutable_string);
      return;
    case kInternalTypeVector:
      value_.vector = new std::vector<Variant>(*other.value_.vector);
      break;
    case kInternalTypeMap:
      value_.map = new std::map<Variant, Variant>(*other.value_.map);
      break;
    case kInternalTypeMutableBlob:
      SetMutableBlob(other.value_.blob.bytes, other.value_.blob.size);
      return;
    default:  // values held in place, and borrowed pointers
      value_ = other.value_;
      break;
  }
  type_ = other.type_;
}

// Takes over the pointers without allocating. |other| must become Null, or both would free the
// same memory; for the same reason a Variant must not be moved into itself, which operator= rules
// out.
void Variant::MoveFrom(Variant& other) {
  value_ = other.value_;
  type_ = other.type_;
  other.type_ = kInternalTypeNull;
  other.value_.int64_value = 0;
}

Variant Variant::FromMutableBlob(const void* bytes, size_t size) {
  Variant blob;
  blob.SetMutableBlob(bytes, size);
  return blob;
}

Variant Variant::FromStaticBlob(const void* bytes, size_t size) {
  Variant blob;
  blob.SetStaticBlob(bytes, size);
  return blob;
}

void Variant::SetMutableBlob(const void* bytes, size_t size) {
  // Copied before the old value goes: |bytes| may point into it.
  uint8_t* copy = new uint8_t[size];
  if (bytes != nullptr && size > 0) {
    std::memcpy(copy, bytes, size);
  } else if (size > 0) {
    // A null |bytes| with a size asks for a blob of that many zero bytes.
    std::memset(copy, 0, size);
  }
  Clear();
  // The tag has to be set before SetBlobPointer, which accepts only a blob. It also makes Clear
  // free the array later.
  type_ = kInternalTypeMutableBlob;
  SetBlobPointer(copy, size);
}

// Keeps the caller's pointer without copying, so the bytes must outlive this Variant and its
// copies.
void Variant::SetStaticBlob(const void* bytes, size_t size) {
  Clear();
  type_ = kInternalTypeStaticBlob;
  SetBlobPointer(static_cast<const uint8_t*>(bytes), size);
}

// Only stores the pointer and size. Whether the bytes are owned follows from the tag that the
// caller has set, and a previous pointer is not freed.
void Variant::SetBlobPointer(const uint8_t* bytes, size_t size) {
  if (!FIREBASE_CHECK_MESSAGE(is_blob(),
                              "Expected Variant to be a Blob, but it was of "
                              "type %s.",
                              TypeName(type_))) {
    return;
  }
  value_.blob.bytes = bytes;
  value_.blob.size = size;
}

// Gives the empty or zero value of |type|. A string, vector or map that already has the type is
// emptied in place, so the heap object and references to it stay valid; anything else is released
// and built anew.
void Variant::ResetToType(InternalType type) {
  if (type_ == type) {
    switch (type) {
      case kInternalTypeMutableString:
        value_.mutable_string->clear();
        return;
      case kInternalTypeVector:
        value_.vector->clear();
        return;
      case kInternalTypeMap:
        value_.map->clear();
        return;
      default:
        break;
    }
  }
  Clear();
  switch (type) {
    case kInternalTypeInt64:
      value_.int64_value = 0;
      break;
    case kInternalTypeDouble:
      value_.double_value = 0.0;
      break;
    case kInternalTypeBool:
      value_.bool_value = false;
      break;
    case kInternalTypeStaticString:
      value_.static_string = kEmptyText;
      break;
    case kInternalTypeMutableString:
      value_.mutable_string = new std::string();
      break;
    case kInternalTypeVector:
      value_.vector = new std::vector<Variant>();
      break;
    case kInternalTypeMap:
      value_.map = new std::map<Variant, Variant>();
      break;
    case kInternalTypeStaticBlob:
    case kInternalTypeMutableBlob:
      // No array is allocated even for the mutable type; Clear can still run delete[] on the null
      // pointer.
      value_.blob = {nullptr, 0};
      break;
    case kInternalTypeSmallString:
      value_.small_string[0] = '\0';
      break;
    default:  // Null, and values outside the enumeration
      // Returns before the tag is set, leaving the Null that Clear made.
      return;
  }
  type_ = type;
}

const char* Variant::TypeName(InternalType type) {
  // Guards the table lookup, so that a value outside the enumeration gives an empty name.
  if (type < kInternalTypeNull || type >= kMaxInternalTypeValue) return "";
  return kTypeNames[type];
}

// Compares with one exact internal type, which suits types that have a single representation.
// Strings and blobs have several, so their readers ask is_string and is_blob instead.
bool Variant::CheckType(Type type) const {
  return FIREBASE_CHECK_MESSAGE(
      this->type_ == static_cast<InternalType>(type),
      "Expected Variant to be of type %s, but it was of type %s.",
      TypeName(static_cast<InternalType>(type)), TypeName(type_));
}

int64_t Variant::Int64Payload() const {
  return CheckType(kTypeInt64) ? value_.int64_value : 0;
}

double Variant::DoublePayload() const {
  return CheckType(kTypeDouble) ? value_.double_value : 0.0;
}

bool Variant::BoolPayload() const {
  return CheckType(kTypeBool) ? value_.bool_value : false;
}

// The pointer belongs to this Variant unless the text is static. For a small string it points into
// the Variant itself, so it does not follow the value when that is moved.
const char* Variant::TextPayload() const {
  if (!FIREBASE_CHECK_MESSAGE(
          is_string(),
          "Expected Variant to be a String, but it was of type %s.",
          TypeName(type_))) {
    return kEmptyText;
  }
  switch (type_) {
    case kInternalTypeStaticString:
      return value_.static_string;
    case kInternalTypeMutableString:
      return value_.mutable_string->c_str();
    default:
      return value_.small_string;
  }
}

std::vector<Variant>& Variant::VectorPayload() {
  if (CheckType(kTypeVector)) return *value_.vector;
  // Gives a caller with the wrong type something valid to refer to. It is shared by such calls on
  // the same thread and emptied each time, so nothing written to it is kept.
  thread_local std::vector<Variant> scratch;
  scratch.clear();
  return scratch;
}

const std::vector<Variant>& Variant::VectorPayload() const {
  // Casting away const is only a way to share the code: the other overload does not change the
  // Variant.
  return const_cast<Variant*>(this)->VectorPayload();
}

std::map<Variant, Variant>& Variant::MapPayload() {
  if (CheckType(kTypeMap)) return *value_.map;
  thread_local std::map<Variant, Variant> scratch;
  scratch.clear();
  return scratch;
}

const std::map<Variant, Variant>& Variant::MapPayload() const {
  return const_cast<Variant*>(this)->MapPayload();
}

// Null can mean a wrong type or an empty blob, such as one made by ResetToType.
const uint8_t* Variant::BlobBytes() const {
  if (!FIREBASE_CHECK_MESSAGE(
          is_blob(), "Expected Variant to be a Blob, but it was of type %s.",
          TypeName(type_))) {
    return nullptr;
  }
  return value_.blob.bytes;
}

size_t Variant::BlobLength() const {
  if (!FIREBASE_CHECK_MESSAGE(
          is_blob(), "Expected Variant to be a Blob, but it was of type %s.",
          TypeName(type_))) {
    return 0;
  }
  return value_.blob.size;
}

bool operator==(const Variant& a, const Variant& b) {
  // Different tags can be equal only within the string group or the blob group: a static "a"
  // equals a small "a", but Int64 1 does not equal Double 1.0. After this test, both sides use the
  // same kind of union member, except for strings, which go through TextPayload.
  if (a.type_ != b.type_ && !(a.is_string() && b.is_string()) &&
      !(a.is_blob() && b.is_blob())) {
    return false;
  }
  switch (a.type_) {
    case Variant::kInternalTypeNull:
      return true;
    case Variant::kInternalTypeInt64:
      return a.value_.int64_value == b.value_.int64_value;
    case Variant::kInternalTypeDouble:
      return a.value_.double_value == b.value_.double_value;
    case Variant::kInternalTypeBool:
      return a.value_.bool_value == b.value_.bool_value;
    case Variant::kInternalTypeStaticString:
    case Variant::kInternalTypeMutableString:
    case Variant::kInternalTypeSmallString:
      return std::strcmp(a.TextPayload(), b.TextPayload()) == 0;
    case Variant::kInternalTypeVector:
      return *a.value_.vector == *b.value_.vector;
    case Variant::kInternalTypeMap:
      return *a.value_.map == *b.value_.map;
    case Variant::kInternalTypeStaticBlob:
    case Variant::kInternalTypeMutableBlob:
      return a.value_.blob.size == b.value_.blob.size &&
             BlobBytesEqual(a.value_.blob.bytes, b.value_.blob.bytes,
                            a.value_.blob.size);
    default:
      return false;
  }
}

// Orders the keys of std::map<Variant, Variant>. The rank decides first, so Int64 5 comes before
// Double 1.0; values are compared only within one rank.
bool operator<(const Variant& a, const Variant& b) {
  const int rank_a = OrderRank(a.type_);
  const int rank_b = OrderRank(b.type_);
  if (rank_a != rank_b) return rank_a < rank_b;
  switch (rank_a) {
    case 1:
      return a.value_.int64_value < b.value_.int64_value;
    case 2:
      return a.value_.double_value < b.value_.double_value;
    case 3:
      return !a.value_.bool_value && b.value_.bool_value;
    case 4:
      return std::strcmp(a.TextPayload(), b.TextPayload()) < 0;
    case 6: {
      const auto& va = *a.value_.vector;
      const auto& vb = *b.value_.vector;
      // The first differing element decides, and if there is none the shorter vector comes first:
      // [1, 2] is before [1, 2, 0], which is before [1, 3].
      for (size_t i = 0; i < va.size() && i < vb.size(); ++i) {
        if (va[i] != vb[i]) return va[i] < vb[i];
      }
      return va.size() < vb.size();
    }
    case 7: {
      const auto& ma = *a.value_.map;
      const auto& mb = *b.value_.map;
      // Walks both maps in key order. At the first difference the key counts before the value, and
      // a map that is a prefix of the other comes first.
      for (auto ia = ma.begin(), ib = mb.begin();
           ia != ma.end() && ib != mb.end(); ++ia, ++ib) {
        if (ia->first != ib->first) return ia->first < ib->first;
        if (ia->second != ib->second) return ia->second < ib->second;
      }
      return ma.size() < mb.size();
    }
    case 8:
      // Size goes before content, so the single byte FF sorts before the two bytes 00 00.
      if (a.value_.blob.size != b.value_.blob.size) {
        return a.value_.blob.size < b.value_.blob.size;
      }
      return BlobBytesLess(a.value_.blob.bytes, b.value_.blob.bytes,
                           a.value_.blob.size);
    default:  // Null
      return false;
  }
}

Variant ConvertedToText(const Variant& variant) {
  switch (variant.internal_type()) {
    case Variant::kInternalTypeInt64: {
      // The longest value, -9223372036854775808, takes 20 characters and a NUL.
      char text[32];
      std::snprintf(text, sizeof(text), "%" PRId64, variant.Int64Payload());
      // The std::string makes the Variant own its text; passing the array itself would store a
      // pointer to a local. The literals for bool below can be borrowed because they are static.
      return Variant(std::string(text));
    }
    case Variant::kInternalTypeDouble:
      return Variant(FormatFixed16(variant.DoublePayload()));
    case Variant::kInternalTypeBool:
      return Variant(variant.BoolPayload() ? "true" : "false");
    default:
      if (variant.is_string()) return variant;
      // Null, containers and blobs have no text form and give empty text.
      return Variant(kEmptyText);
  }
}

Variant ConvertedToInt64(const Variant& variant) {
  switch (variant.internal_type()) {
    case Variant::kInternalTypeInt64:
      return variant;
    case Variant::kInternalTypeDouble:
      return Variant(TruncateToInt64(variant.DoublePayload()));
    case Variant::kInternalTypeBool:
      return Variant(static_cast<int64_t>(variant.BoolPayload() ? 1 : 0));
    default:
      if (variant.is_string()) {
        // strtoll reads the leading number and ignores the rest: "12abc" gives 12 and "abc" gives
        // 0. Numbers out of range stop at the ends of the Int64 range.
        return Variant(static_cast<int64_t>(
            std::strtoll(variant.TextPayload(), nullptr, 10)));
      }
      return Variant(static_cast<int64_t>(0));
  }
}

Variant ConvertedToDouble(const Variant& variant) {
  switch (variant.internal_type()) {
    case Variant::kInternalTypeInt64:
      // Above 2^53 not every integer has an exact double, so large values may be rounded.
      return Variant(static_cast<double>(variant.Int64Payload()));
    case Variant::kInternalTypeDouble:
      return variant;
    case Variant::kInternalTypeBool:
      return Variant(variant.BoolPayload() ? 1.0 : 0.0);
    default:
      if (variant.is_string()) {
        // Takes the leading number as strtod reads it, so "2.5x" gives 2.5 and text without a
        // number gives 0.0.
        return Variant(std::strtod(variant.TextPayload(), nullptr));
      }
      return Variant(0.0);
  }
}

Variant ConvertedToBool(const Variant& variant) {
  switch (variant.internal_type()) {
    case Variant::kInternalTypeNull:
      return Variant(false);
    case Variant::kInternalTypeInt64:
      return Variant(variant.Int64Payload() != 0);
    case Variant::kInternalTypeDouble:
      return Variant(variant.DoublePayload() != 0.0);
    case Variant::kInternalTypeBool:
      return variant;
    case Variant::kInternalTypeVector:
      return Variant(!variant.VectorPayload().empty());
    case Variant::kInternalTypeMap:
      return Variant(!variant.MapPayload().empty());
    default:
      // Only the length counts: a blob holding a single zero byte is true.
      if (variant.is_blob()) return Variant(variant.BlobLength() != 0);
      if (variant.is_string()) {
        const char* text = variant.TextPayload();
        // Text is false only when empty or exactly "false". "0" and "False" are therefore true,
        // although "0" converts to Int64 0.
        return Variant(text[0] != '\0' && std::strcmp(text, "false") != 0);
      }
      return Variant(true);
  }
}

}  // namespace firebase
