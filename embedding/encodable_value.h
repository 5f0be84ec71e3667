// EncodableValue: the value exchanged with the Dart side over message
// channels, a tagged union of fourteen alternatives in a fixed order, with the
// total ordering that orders ValueMap keys.
#ifndef ORVELLA_EMBEDDING_ENCODABLE_VALUE_H_
#define ORVELLA_EMBEDDING_ENCODABLE_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "embedding/custom_value.h"

namespace flutter {

class EncodableValue;

// Ordered list of values.
using ValueList = std::vector<EncodableValue>;
// Map with unique keys, ordered by EncodableValue's less-than.
using ValueMap = std::map<EncodableValue, EncodableValue>;

// Thrown by typed access to an alternative the value does not hold. Its text
// is "bad variant access" on every platform.
class BadValueAccess : public std::bad_variant_access {
 public:
  const char* what() const noexcept override { return "bad variant access"; }
};

// Holds exactly one alternative; index() is its position in this list, which
// also decides the codec's type bytes and the order of map keys:
//   0 null (std::monostate, the default)   7  std::vector<int32_t>
//   1 bool                                 8  std::vector<int64_t>
//   2 int32_t                              9  std::vector<double>
//   3 int64_t                              10 ValueList
//   4 double                               11 ValueMap
//   5 std::string (UTF-8, not validated)   12 CustomValue
//   6 std::vector<uint8_t>                 13 std::vector<float>
//
// A value owns everything it holds: copies are deep, a move takes the storage
// over and leaves the source's containers empty. No sharing, no reference
// counting; not thread-safe (copy a value to hand it to another thread).
class EncodableValue {
 public:
  using Variant =
      std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                   std::vector<uint8_t>, std::vector<int32_t>,
                   std::vector<int64_t>, std::vector<double>, ValueList,
                   ValueMap, CustomValue, std::vector<float>>;

  // Position of alternative T in the list above.
  template <typename T>
  static constexpr size_t IndexOf() {
    return IndexIn<T>(static_cast<Variant*>(nullptr));
  }

  EncodableValue() noexcept = default;
  EncodableValue(std::nullptr_t) noexcept {}
  EncodableValue(std::monostate) noexcept {}
  EncodableValue(bool value) : storage_(value) {}
  EncodableValue(int32_t value) : storage_(value) {}
  EncodableValue(int64_t value) : storage_(value) {}
  EncodableValue(double value) : storage_(value) {}
  EncodableValue(const char* value) : storage_(std::string(value)) {}
  EncodableValue(std::string value) : storage_(std::move(value)) {}
  EncodableValue(std::vector<uint8_t> value) : storage_(std::move(value)) {}
  EncodableValue(std::vector<int32_t> value) : storage_(std::move(value)) {}
  EncodableValue(std::vector<int64_t> value) : storage_(std::move(value)) {}
  EncodableValue(std::vector<double> value) : storage_(std::move(value)) {}
  EncodableValue(ValueList value) : storage_(std::move(value)) {}
  EncodableValue(ValueMap value) : storage_(std::move(value)) {}
  EncodableValue(CustomValue value) : storage_(std::move(value)) {}
  EncodableValue(std::vector<float> value) : storage_(std::move(value)) {}
  // Constructs alternative T in place from |args|.
  template <typename T, typename... Args>
  explicit EncodableValue(std::in_place_type_t<T> type, Args&&... args)
      : storage_(type, std::forward<Args>(args)...) {}
  // Any other pointer would silently become a bool.
  template <typename T>
  EncodableValue(T*) = delete;

  EncodableValue(const EncodableValue&) = default;
  EncodableValue(EncodableValue&&) noexcept = default;
  EncodableValue& operator=(const EncodableValue&) = default;
  EncodableValue& operator=(EncodableValue&&) noexcept = default;
  ~EncodableValue() = default;

  size_t index() const noexcept { return storage_.index(); }
  bool IsNull() const noexcept { return storage_.index() == 0; }

  template <typename T>
  bool Holds() const noexcept {
    return std::holds_alternative<T>(storage_);
  }

  // The held T; throws BadValueAccess when another alternative is held.
  template <typename T>
  const T& Get() const {
    const T* value = std::get_if<T>(&storage_);
    if (value == nullptr) throw BadValueAccess();
    return *value;
  }
  template <typename T>
  T& Get() {
    T* value = std::get_if<T>(&storage_);
    if (value == nullptr) throw BadValueAccess();
    return *value;
  }

  // The held T, or null when another alternative is held.
  template <typename T>
  const T* GetIf() const noexcept {
    return std::get_if<T>(&storage_);
  }
  template <typename T>
  T* GetIf() noexcept {
    return std::get_if<T>(&storage_);
  }

  const Variant& variant() const noexcept { return storage_; }

  // The total order of map keys: by alternative index first, then within an
  // alternative as follows. Booleans false first; integers signed; doubles
  // by < (a NaN is neither less nor greater than anything); strings and byte
  // lists byte-wise unsigned, then shorter first; numeric, value and double
  // lists lexicographically (positions where neither element is less are
  // passed over), then shorter first; maps lexicographically over (key,
  // value) pairs in key order, then fewer entries first; custom values by
  // identity (see CustomValue).
  friend bool operator<(const EncodableValue& a, const EncodableValue& b);

  // Same alternative and equal contents (== on the elements, so a NaN is
  // never equal; custom values are equal only to themselves). Not the
  // equivalence of the ordering above; meant for checks and tests.
  friend bool operator==(const EncodableValue& a, const EncodableValue& b);
  friend bool operator!=(const EncodableValue& a, const EncodableValue& b) {
    return !(a == b);
  }

 private:
  template <typename T, typename... Ts>
  static constexpr size_t IndexIn(std::variant<Ts...>*) {
    constexpr bool matches[] = {std::is_same_v<T, Ts>...};
    for (size_t i = 0; i < sizeof...(Ts); ++i) {
      if (matches[i]) return i;
    }
    return sizeof...(Ts);
  }

  Variant storage_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_ENCODABLE_VALUE_H_
