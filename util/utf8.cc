/*
 * Recognises a sequence by its lead byte, which fixes the length and the bounds of the second
 * byte, and then checks the bytes that follow. The repair steps through the text with that result,
 * copying whole sequences and replacing single bytes.
 */
#include "util/utf8.h"

namespace firebase {

size_t Utf8SequenceLength(const std::string& text, size_t pos) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  // C0 and C1 could only begin overlong forms, and F5 and above only values past U+10FFFF, so they
  // are refused along with lone continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed second-byte bounds here and below shut out overlong forms (E0, F0), surrogates
    // (ED) and values past U+10FFFF (F4).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[pos + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
      return 0;
    }
  }
  return length;
}

std::string WithInvalidUtf8Replaced(const std::string& text) {
  std::string repaired;
  repaired.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = Utf8SequenceLength(text, pos);
    if (length == 0) {
      repaired += "\xEF\xBF\xBD";
      // Moves on by one byte only, so the next byte gets its own chance to start a sequence: E6 97
      // z gives two replacements and keeps the z.
      ++pos;
    } else {
      repaired.append(text, pos, length);
      pos += length;
    }
  }
  return repaired;
}

}  // namespace firebase
