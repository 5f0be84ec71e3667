// Test tool for the cross-check against an independent encoder: reads one
// message per line of standard input as hex, and for each prints the decoded
// value in a canonical text form, a space and the hex of its re-encoding, or
// "none" when the message gives no value.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "embedding/standard_message_codec.h"

namespace {

using flutter::EncodableValue;

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

template <typename T>
std::string BitsHex(T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  std::string out;
  for (size_t i = sizeof(T); i > 0; --i) out += Hex(&bytes[i - 1], 1);
  return out;
}

template <typename T, typename Format>
std::string Join(const std::vector<T>& items, Format format) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += format(items[i]);
  }
  return out + "]";
}

// n, t, f, i:<int32>, l:<int64>, d:<bits>, s:<hex>, b:<hex>, I[..], L[..],
// D[bits..], F[bits..], [..] for lists, {k:v,..} for maps in key order.
std::string Dump(const EncodableValue& value) {
  if (value.IsNull()) return "n";
  if (const bool* b = value.GetIf<bool>()) return *b ? "t" : "f";
  if (const int32_t* i = value.GetIf<int32_t>()) {
    return "i:" + std::to_string(*i);
  }
  if (const int64_t* l = value.GetIf<int64_t>()) {
    return "l:" + std::to_string(*l);
  }
  if (const double* d = value.GetIf<double>()) return "d:" + BitsHex(*d);
  if (const std::string* s = value.GetIf<std::string>()) {
    return "s:" + Hex(reinterpret_cast<const uint8_t*>(s->data()), s->size());
  }
  if (const auto* b = value.GetIf<std::vector<uint8_t>>()) {
    return "b:" + Hex(b->data(), b->size());
  }
  auto decimal = [](auto n) { return std::to_string(n); };
  auto bits = [](auto n) { return BitsHex(n); };
  if (const auto* a = value.GetIf<std::vector<int32_t>>()) {
    return "I" + Join(*a, decimal);
  }
  if (const auto* a = value.GetIf<std::vector<int64_t>>()) {
    return "L" + Join(*a, decimal);
  }
  if (const auto* a = value.GetIf<std::vector<double>>()) {
    return "D" + Join(*a, bits);
  }
  if (const auto* a = value.GetIf<std::vector<float>>()) {
    return "F" + Join(*a, bits);
  }
  if (const auto* list = value.GetIf<flutter::ValueList>()) {
    return Join(*list, Dump);
  }
  if (const auto* map = value.GetIf<flutter::ValueMap>()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, entry] : *map) {
      if (!first) out += ",";
      first = false;
      out += Dump(key) + ":" + Dump(entry);
    }
    return out + "}";
  }
  return "?";
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

int main() {
  const flutter::StandardMessageCodec& codec =
      flutter::StandardMessageCodec::ForSerializer();
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<uint8_t> message = FromHex(line);
    std::unique_ptr<EncodableValue> value =
        codec.Decode(message.data(), message.size());
    if (!value) {
      std::cout << "none\n";
      continue;
    }
    const std::vector<uint8_t> encoded = *codec.Encode(*value);
    std::cout << Dump(*value) << ' ' << Hex(encoded.data(), encoded.size())
              << '\n';
  }
  return 0;
}
