/*
 * Turns bytes into Base64 text and back. The public encoders differ only in the alphabet and
 * padding they hand to one shared routine, which takes whole three-byte groups first and then a
 * tail of one or two bytes. The decoder looks characters up in a table built at compile time and
 * leaves the last group, the one place where padding may stand, to a stricter helper. Both
 * directions build the result in a local string and assign it at the end, so input and output may
 * be one object.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace firebase {
namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kWebSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad = '=';

enum class Padding { kNone, kPadded };

std::string Encode(const std::string& input, const char* alphabet,
                   Padding padding) {
  const size_t length = input.size();
  const size_t full_groups = length / 3;
  const size_t tail = length % 3;
  std::string text;
  // Room for four characters even when the tail is to be unpadded, because the tail step writes
  // all four before it trims. Five input bytes give 4 + 4 = 8.
  text.resize(4 * full_groups + (tail == 0 ? 0 : 4));
  const auto* in = reinterpret_cast<const uint8_t*>(input.data());
  char* out = &text[0];
  for (size_t i = 0; i < full_groups; ++i, in += 3, out += 4) {
    const uint32_t group = static_cast<uint32_t>(in[0]) << 16 |
                           static_cast<uint32_t>(in[1]) << 8 | in[2];
    out[0] = alphabet[group >> 18];
    out[1] = alphabet[(group >> 12) & 63];
    out[2] = alphabet[(group >> 6) & 63];
    out[3] = alphabet[group & 63];
  }
  if (tail != 0) {
    // The loop has moved |in| and |out| past the full groups. For "a" (0x61) the top six bits are
    // 24, "Y", and the low two shifted up give 16, "Q".
    const uint32_t b0 = in[0];
    const uint32_t b1 = tail == 2 ? in[1] : 0;
    out[0] = alphabet[b0 >> 2];
    out[1] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[2] = tail == 2 ? alphabet[(b1 & 15) << 2] : kPad;
    out[3] = kPad;
    if (padding == Padding::kNone) text.resize(text.size() - (3 - tail));
  }
  return text;
}

bool EncodeInto(const std::string& input, std::string* output,
                const char* alphabet, Padding padding) {
  if (output == nullptr) return false;
  *output = Encode(input, alphabet, padding);
  return true;
}

constexpr int8_t kInvalid = -1;

// Decoded value of every byte: 0-63, or kInvalid. "=" is not in the table;
// the decoder looks for it first.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // Zero is the value of "A", so unused entries need a mark of their own.
  for (auto& value : table) value = kInvalid;
  for (int i = 0; i < 64; ++i) {
    // Values 0 to 61 have the same character in both alphabets and are just written twice; 62 and
    // 63 get two characters each.
    table[static_cast<uint8_t>(kStandardAlphabet[i])] = static_cast<int8_t>(i);
    table[static_cast<uint8_t>(kWebSafeAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}
constexpr std::array<int8_t, 256> kDecodeTable = MakeDecodeTable();

// The character at |index|, or "=" past the end of |text|.
char CharOrPad(const std::string& text, size_t index) {
  return index < text.size() ? text[index] : kPad;
}

// Decodes the last group of four characters (positions past the end count
// as "=") into |out| and returns the number of bytes it holds (1 to 3), or 0
// when the group is malformed.
int DecodeGroup(const char chars[4], uint8_t out[3]) {
  if (chars[0] == kPad || chars[1] == kPad) return 0;
  const bool pad3 = chars[2] == kPad;
  const bool pad4 = chars[3] == kPad;
  if (pad3 && !pad4) return 0;
  uint32_t group = 0;
  for (int i = 0; i < 4; ++i) {
    // Padding counts as zero bits, which keeps the real bits in their places.
    int value = 0;
    if (chars[i] != kPad) {
      value = kDecodeTable[static_cast<uint8_t>(chars[i])];
      if (value == kInvalid) return 0;
    }
    group = group << 6 | static_cast<uint32_t>(value);
  }
  out[0] = static_cast<uint8_t>(group >> 16);
  out[1] = static_cast<uint8_t>(group >> 8);
  out[2] = static_cast<uint8_t>(group);
  // Leftover bits must be zero: "YQ" gives 0x61 0x00 and yields one byte, while "YR" gives 0x61
  // 0x10 and is refused.
  if (pad3) return out[1] == 0 && out[2] == 0 ? 1 : 0;
  if (pad4) return out[2] == 0 ? 2 : 0;
  return 3;
}

}  // namespace

bool Base64Encode(const std::string& input, std::string* output) {
  return EncodeInto(input, output, kStandardAlphabet, Padding::kNone);
}

bool Base64EncodePadded(const std::string& input, std::string* output) {
  return EncodeInto(input, output, kStandardAlphabet, Padding::kPadded);
}

bool Base64EncodeWebSafe(const std::string& input, std::string* output) {
  return EncodeInto(input, output, kWebSafeAlphabet, Padding::kNone);
}

bool Base64EncodeWebSafePadded(const std::string& input, std::string* output) {
  return EncodeInto(input, output, kWebSafeAlphabet, Padding::kPadded);
}

bool Base64Decode(const std::string& input, std::string* output) {
  if (output == nullptr) return false;
  const size_t length = input.size();
  // A single character left over carries six bits, too few for a byte.
  if (length % 4 == 1) return false;
  const size_t groups = (length + 3) / 4;
  std::string bytes;
  // Three bytes for the last group too, since DecodeGroup writes all three before it checks the
  // padding; the final resize trims the excess.
  bytes.resize(3 * groups);
  auto* out = reinterpret_cast<uint8_t*>(&bytes[0]);
  const auto* in = reinterpret_cast<const uint8_t*>(input.data());
  // Every group but the last is four table characters ("=" included, which
  // the table rejects: padding may only end the text).
  for (size_t g = 0; g + 1 < groups; ++g, in += 4, out += 3) {
    const int v0 = kDecodeTable[in[0]];
    const int v1 = kDecodeTable[in[1]];
    const int v2 = kDecodeTable[in[2]];
    const int v3 = kDecodeTable[in[3]];
    // kInvalid has its sign bit set and 0 to 63 do not, so the OR is negative if at least one
    // lookup failed.
    if ((v0 | v1 | v2 | v3) < 0) return false;
    const uint32_t group =
        static_cast<uint32_t>(v0) << 18 | static_cast<uint32_t>(v1) << 12 |
        static_cast<uint32_t>(v2) << 6 | static_cast<uint32_t>(v3);
    out[0] = static_cast<uint8_t>(group >> 16);
    out[1] = static_cast<uint8_t>(group >> 8);
    out[2] = static_cast<uint8_t>(group);
  }
  // Empty input has no groups; without the guard the unsigned subtraction would wrap.
  size_t written = 3 * (groups > 0 ? groups - 1 : 0);
  if (groups > 0) {
    const size_t first = 4 * (groups - 1);
    const char last[4] = {CharOrPad(input, first), CharOrPad(input, first + 1),
                          CharOrPad(input, first + 2),
                          CharOrPad(input, first + 3)};
    const int count = DecodeGroup(last, out);
    if (count == 0) return false;
    written += static_cast<size_t>(count);
  }
  bytes.resize(written);
  *output = std::move(bytes);
  return true;
}

}  // namespace firebase
