// Ordering and equality of EncodableValue.
#include "embedding/encodable_value.h"

#include <algorithm>
#include <cstring>

namespace flutter {
namespace {

// Byte-wise unsigned comparison over the common length, then shorter first.
// Short keys (the usual case) are compared in place.
bool BytesLess(const void* a, size_t a_size, const void* b, size_t b_size) {
  const size_t common = std::min(a_size, b_size);
  if (common <= 16) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < common; ++i) {
      if (x[i] != y[i]) return x[i] < y[i];
    }
    return a_size < b_size;
  }
  const int order = std::memcmp(a, b, common);
  return order != 0 ? order < 0 : a_size < b_size;
}

// Lexicographic with the elements' own less-than: the first position where
// one element is less decides; positions where neither is less are passed
// over; then the shorter sequence first.
template <typename Container>
bool LexicographicLess(const Container& a, const Container& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

struct LessVisitor {
  // Both sides hold the same alternative when this runs.
  const EncodableValue::Variant& other;

  template <typename T>
  const T& Other() const {
    return *std::get_if<T>(&other);
  }

  bool operator()(const std::monostate&) const { return false; }
  bool operator()(bool a) const { return !a && Other<bool>(); }
  bool operator()(int32_t a) const { return a < Other<int32_t>(); }
  bool operator()(int64_t a) const { return a < Other<int64_t>(); }
  bool operator()(double a) const { return a < Other<double>(); }
  bool operator()(const std::string& a) const {
    const std::string& b = Other<std::string>();
    return BytesLess(a.data(), a.size(), b.data(), b.size());
  }
  bool operator()(const std::vector<uint8_t>& a) const {
    const std::vector<uint8_t>& b = Other<std::vector<uint8_t>>();
    return BytesLess(a.data(), a.size(), b.data(), b.size());
  }
  bool operator()(const std::vector<int32_t>& a) const {
    return LexicographicLess(a, Other<std::vector<int32_t>>());
  }
  bool operator()(const std::vector<int64_t>& a) const {
    return LexicographicLess(a, Other<std::vector<int64_t>>());
  }
  bool operator()(const std::vector<double>& a) const {
    return LexicographicLess(a, Other<std::vector<double>>());
  }
  bool operator()(const ValueList& a) const {
    return LexicographicLess(a, Other<ValueList>());
  }
  bool operator()(const ValueMap& a) const {
    // std::pair's less-than is exactly "key less, or neither key less and
    // value less".
    return LexicographicLess(a, Other<ValueMap>());
  }
  bool operator()(const CustomValue& a) const {
    return a < Other<CustomValue>();
  }
  bool operator()(const std::vector<float>& a) const {
    return LexicographicLess(a, Other<std::vector<float>>());
  }
};

struct EqualVisitor {
  const EncodableValue::Variant& other;

  bool operator()(const std::monostate&) const { return true; }
  bool operator()(const CustomValue& a) const {
    const CustomValue& b = *std::get_if<CustomValue>(&other);
    return !(a < b) && !(b < a);
  }
  template <typename T>
  bool operator()(const T& a) const {
    return a == *std::get_if<T>(&other);
  }
};

}  // namespace

bool operator<(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) return a.index() < b.index();
  // Strings are the usual map keys.
  if (const std::string* x = a.GetIf<std::string>()) {
    const std::string& y = *b.GetIf<std::string>();
    return BytesLess(x->data(), x->size(), y.data(), y.size());
  }
  return std::visit(LessVisitor{b.variant()}, a.variant());
}

bool operator==(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) return false;
  return std::visit(EqualVisitor{b.variant()}, a.variant());
}

}  // namespace flutter
