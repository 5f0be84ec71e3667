// Variant: the runtime's dynamically typed value (null, 64-bit integer,
// double, bool, text, vector, ordered map, byte blob) with a total ordering,
// deep copies and scalar conversions.
#ifndef ORVELLA_UTIL_VARIANT_H_
#define ORVELLA_UTIL_VARIANT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace firebase {

// A Variant owns its heap text, container or mutable blob exclusively and
// releases the whole tree with itself. Static strings and static blobs are
// borrowed: they must outlive every Variant that points at them. Text shorter
// than 16 bytes that a Variant owns is kept inline (SmallString), which
// reports itself as MutableString.
//
// Typed accessors check the type first. On a mismatch they report the failed
// condition at error level and the reason at assert level (which ends the
// process under the default log sink); when the process goes on they return
// 0, 0.0, false, empty text, null bytes, or a scratch container that is
// emptied on each such failure.
//
// A plain value: one thread at a time.
class Variant {
 public:
  enum InternalType : int32_t {
    kInternalTypeNull = 0,
    kInternalTypeInt64 = 1,
    kInternalTypeDouble = 2,
    kInternalTypeBool = 3,
    kInternalTypeStaticString = 4,
    kInternalTypeMutableString = 5,
    kInternalTypeVector = 6,
    kInternalTypeMap = 7,
    kInternalTypeStaticBlob = 8,
    kInternalTypeMutableBlob = 9,
    kInternalTypeSmallString = 10,
    kMaxInternalTypeValue = 11,
  };

  // The type reported to users: the internal type, with SmallString shown as
  // MutableString.
  enum Type : int32_t {
    kTypeNull = kInternalTypeNull,
    kTypeInt64 = kInternalTypeInt64,
    kTypeDouble = kInternalTypeDouble,
    kTypeBool = kInternalTypeBool,
    kTypeStaticString = kInternalTypeStaticString,
    kTypeMutableString = kInternalTypeMutableString,
    kTypeVector = kInternalTypeVector,
    kTypeMap = kInternalTypeMap,
    kTypeStaticBlob = kInternalTypeStaticBlob,
    kTypeMutableBlob = kInternalTypeMutableBlob,
  };

  // Text owned inline is at most this long (plus its NUL).
  static constexpr size_t kMaxSmallStringSize = 15;

  Variant() : type_(kInternalTypeNull) { value_.int64_value = 0; }
  // Numbers and bools convert implicitly, as in JSON. Every integer type
  // becomes Int64 (unsigned values above INT64_MAX wrap around).
  Variant(int64_t value);  // NOLINT
  template <typename T,
            typename std::enable_if<std::is_integral<T>::value &&
                                        !std::is_same<T, bool>::value,
                                    int>::type = 0>
  Variant(T value)  // NOLINT
      : Variant(static_cast<int64_t>(value)) {}
  Variant(double value);  // NOLINT
  Variant(bool value);    // NOLINT
  // StaticString: |text| is borrowed and must outlive the Variant.
  Variant(const char* text);  // NOLINT
  // SmallString or MutableString.
  Variant(const std::string& text);  // NOLINT
  explicit Variant(std::vector<Variant> vector);
  explicit Variant(std::map<Variant, Variant> map);

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  // Blob Variants. A mutable blob copies |size| bytes from |bytes| (or is
  // zero-filled when |bytes| is null); a static blob borrows |bytes|.
  static Variant FromMutableBlob(const void* bytes, size_t size);
  static Variant FromStaticBlob(const void* bytes, size_t size);
  void SetMutableBlob(const void* bytes, size_t size);
  void SetStaticBlob(const void* bytes, size_t size);

  // Makes this Variant |type| with its empty value. An owned string, vector
  // or map set to its own type is emptied and kept; otherwise the old value
  // is released first.
  void ResetToType(InternalType type);

  InternalType internal_type() const { return type_; }
  Type type() const {
    return type_ == kInternalTypeSmallString ? kTypeMutableString
                                             : static_cast<Type>(type_);
  }
  bool is_null() const { return type_ == kInternalTypeNull; }
  bool is_string() const {
    return type_ == kInternalTypeStaticString ||
           type_ == kInternalTypeMutableString ||
           type_ == kInternalTypeSmallString;
  }
  bool is_blob() const {
    return type_ == kInternalTypeStaticBlob ||
           type_ == kInternalTypeMutableBlob;
  }
  // The types allowed as map keys in conversions.
  bool is_fundamental_type() const {
    return type_ == kInternalTypeInt64 || type_ == kInternalTypeDouble ||
           type_ == kInternalTypeBool || is_string();
  }

  int64_t Int64Payload() const;
  double DoublePayload() const;
  bool BoolPayload() const;
  // The text of any string type, NUL-terminated.
  const char* TextPayload() const;
  std::vector<Variant>& VectorPayload();
  const std::vector<Variant>& VectorPayload() const;
  std::map<Variant, Variant>& MapPayload();
  const std::map<Variant, Variant>& MapPayload() const;
  const uint8_t* BlobBytes() const;
  size_t BlobLength() const;

  // "Null", "Int64", ... "SmallString"; "" outside the table.
  static const char* TypeName(InternalType type);

  friend bool operator==(const Variant& a, const Variant& b);
  friend bool operator<(const Variant& a, const Variant& b);

 private:
  struct Blob {
    const uint8_t* bytes;
    size_t size;
  };
  union Value {
    int64_t int64_value;
    double double_value;
    bool bool_value;
    const char* static_string;
    std::string* mutable_string;
    std::vector<Variant>* vector;
    std::map<Variant, Variant>* map;
    Blob blob;
    char small_string[kMaxSmallStringSize + 1];
  };

  void Clear();
  void AssignOwnedText(const std::string& text);
  void CopyFrom(const Variant& other);
  void MoveFrom(Variant& other);
  void SetBlobPointer(const uint8_t* bytes, size_t size);
  bool CheckType(Type type) const;

  InternalType type_;
  Value value_;
};

inline bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }
inline bool operator>(const Variant& a, const Variant& b) { return b < a; }
inline bool operator<=(const Variant& a, const Variant& b) { return !(b < a); }
inline bool operator>=(const Variant& a, const Variant& b) { return !(a < b); }

// Conversions of a Variant's value to one scalar type.
// Int64 as decimal, Double with 16 digits after the point, Bool as the
// StaticString "true" or "false", strings copied; other types give an empty
// StaticString.
Variant ConvertedToText(const Variant& variant);
// Doubles truncated toward zero (saturating; NaN gives 0), Bool as 1 or 0,
// text read as a base-10 integer by strtoll rules; other types give 0.
Variant ConvertedToInt64(const Variant& variant);
// Text read by strtod rules; other non-numeric types give 0.0.
Variant ConvertedToDouble(const Variant& variant);
// False for Null, 0, 0.0, false, "", "false", an empty vector or map and a
// blob of size 0; true otherwise.
Variant ConvertedToBool(const Variant& variant);

}  // namespace firebase

#endif  // ORVELLA_UTIL_VARIANT_H_
