// Ordering and equality of EncodableValue.
#include "embedding/encodable_value.h"

#include <algorithm>
#include <cstring>

namespace flutter {
namespace {

// The order is computed three-way (negative, zero, positive), so that every
// element of two nested values is compared once: a less-than built from
// less-than calls on the elements would compare each nested level two or
// three times over, which grows exponentially with the nesting.

// Three-way from less-than, for the leaves: zero when neither is less
// (equal, or a NaN on either side).
template <typename T>
int CompareLeaves(const T& a, const T& b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

// Byte-wise unsigned comparison over the common length, then shorter first.
// Short keys (the usual case) are compared in place.
int CompareBytes(const void* a, size_t a_size, const void* b, size_t b_size) {
  const size_t common = std::min(a_size, b_size);
  int order = 0;
  if (common <= 16) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < common && order == 0; ++i) {
      order = CompareLeaves(x[i], y[i]);
    }
  } else {
    order = std::memcmp(a, b, common);
  }
  return order != 0 ? order : CompareLeaves(a_size, b_size);
}

// Lexicographic: the first position where the elements are not equivalent
// decides; then the shorter sequence first.
template <typename Container, typename CompareElements>
int CompareSequences(const Container& a, const Container& b,
                     CompareElements compare) {
  auto x = a.begin();
  auto y = b.begin();
  for (; x != a.end() && y != b.end(); ++x, ++y) {
    const int order = compare(*x, *y);
    if (order != 0) return order;
  }
  return CompareLeaves(a.size(), b.size());
}

int Compare(const EncodableValue& a, const EncodableValue& b);

// A map entry by its key first, then (keys equivalent) by its value.
int CompareEntries(const ValueMap::value_type& a,
                   const ValueMap::value_type& b) {
  const int order = Compare(a.first, b.first);
  return order != 0 ? order : Compare(a.second, b.second);
}

struct CompareVisitor {
  // Both sides hold the same alternative when this runs.
  const EncodableValue::Variant& other;

  template <typename T>
  const T& Other() const {
    return *std::get_if<T>(&other);
  }

  template <typename T>
  static int Elements(const T& a, const T& b) {
    return CompareLeaves(a, b);
  }

  int operator()(const std::monostate&) const { return 0; }
  int operator()(bool a) const { return CompareLeaves(a, Other<bool>()); }
  int operator()(int32_t a) const { return CompareLeaves(a, Other<int32_t>()); }
  int operator()(int64_t a) const { return CompareLeaves(a, Other<int64_t>()); }
  int operator()(double a) const { return CompareLeaves(a, Other<double>()); }
  int operator()(const std::string& a) const {
    const std::string& b = Other<std::string>();
    return CompareBytes(a.data(), a.size(), b.data(), b.size());
  }
  int operator()(const std::vector<uint8_t>& a) const {
    const std::vector<uint8_t>& b = Other<std::vector<uint8_t>>();
    return CompareBytes(a.data(), a.size(), b.data(), b.size());
  }
  int operator()(const std::vector<int32_t>& a) const {
    return CompareSequences(a, Other<std::vector<int32_t>>(),
                            Elements<int32_t>);
  }
  int operator()(const std::vector<int64_t>& a) const {
    return CompareSequences(a, Other<std::vector<int64_t>>(),
                            Elements<int64_t>);
  }
  int operator()(const std::vector<double>& a) const {
    return CompareSequences(a, Other<std::vector<double>>(), Elements<double>);
  }
  int operator()(const std::vector<float>& a) const {
    return CompareSequences(a, Other<std::vector<float>>(), Elements<float>);
  }
  int operator()(const ValueList& a) const {
    return CompareSequences(a, Other<ValueList>(), Compare);
  }
  int operator()(const ValueMap& a) const {
    return CompareSequences(a, Other<ValueMap>(), CompareEntries);
  }
  int operator()(const CustomValue& a) const {
    const CustomValue& b = Other<CustomValue>();
    return a < b ? -1 : (b < a ? 1 : 0);
  }
};

int Compare(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  // Strings are the usual map keys.
  if (const std::string* x = a.GetIf<std::string>()) {
    const std::string& y = *b.GetIf<std::string>();
    return CompareBytes(x->data(), x->size(), y.data(), y.size());
  }
  return std::visit(CompareVisitor{b.variant()}, a.variant());
}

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
  return Compare(a, b) < 0;
}

bool operator==(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) return false;
  return std::visit(EqualVisitor{b.variant()}, a.variant());
}

}  // namespace flutter
