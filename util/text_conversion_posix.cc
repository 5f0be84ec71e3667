// UTF-8 and UTF-32 (wchar_t) conversion on POSIX. Malformed input is
// replaced, not rejected, as the Windows conversions do with flags 0: each
// maximal ill-formed subsequence and each surrogate or out-of-range code
// point becomes U+FFFD.
#include <string>

#include "util/text_conversion.h"

namespace firebase {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalarValue(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

void AppendUtf8(char32_t c, std::string* out) {
  if (!IsScalarValue(c)) c = kReplacement;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one code point at |*pos|, advancing past it (or past the maximal
// ill-formed subsequence, which decodes as U+FFFD).
char32_t DecodeUtf8(const std::string& text, size_t* pos) {
  const unsigned char lead = static_cast<unsigned char>(text[*pos]);
  ++*pos;
  if (lead < 0x80) return lead;
  int continuation;
  char32_t c;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  for (int i = 0; i < continuation; ++i) {
    if (*pos >= text.size()) return kReplacement;
    const unsigned char next = static_cast<unsigned char>(text[*pos]);
    if (next < low || next > high) return kReplacement;
    low = 0x80;
    high = 0xBF;
    c = (c << 6) | (next & 0x3F);
    ++*pos;
  }
  return c;
}

}  // namespace

std::string NativeToUtf8(const wchar_t* text, int length,
                         std::string* out_error) {
  std::string result;
  if (length <= 0) return result;
  result.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    AppendUtf8(static_cast<char32_t>(text[i]), &result);
  }
  return result;
}

std::wstring Utf8ToNative(const std::string& text, std::string* out_error) {
  std::wstring result;
  result.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    result.push_back(static_cast<wchar_t>(DecodeUtf8(text, &pos)));
  }
  return result;
}

}  // namespace firebase
