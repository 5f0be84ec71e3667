/*
 * Walks the text one UTF-8 sequence at a time; the length found at each position decides whether
 * the bytes are replaced, copied whole or, for a single byte, escaped where JSON needs it.
 */
#include "tools/inspect/json_text.h"

#include <cstdio>

#include "util/utf8.h"

namespace orvella {
namespace inspect {

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    const size_t length = firebase::Utf8SequenceLength(text, pos);
    if (length == 0) {
      json += "\xEF\xBF\xBD";  // U+FFFD
      // Only one byte is skipped, so the bytes after it are examined on their own: ED A0 80 gives
      // three replacement characters, not one.
      ++pos;
      continue;
    }
    if (length > 1) {
      json.append(text, pos, length);
    } else if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\t') {
      json += "\\t";
    } else if (c == '\r') {
      json += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x",
                    static_cast<unsigned char>(c));
      json += escape;
    } else {
      json += c;
    }
    pos += length;
  }
  json += '"';
  return json;
}

}  // namespace inspect
}  // namespace orvella
