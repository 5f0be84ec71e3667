// JSON text for Variants: VariantJsonText writes a Variant tree (compact or
// pretty), VariantFromJsonText reads JSON text into one.
#ifndef ORVELLA_UTIL_VARIANT_JSON_H_
#define ORVELLA_UTIL_VARIANT_JSON_H_

#include <string>

#include "util/variant.h"

namespace firebase {

enum class JsonStyle {
  kCompact,  // no whitespace at all
  kPretty,   // one element per line, two spaces per level, ": " after keys
};

// The JSON text of |variant|, or empty text on failure; what it writes is
// always valid JSON (RFC 8259). Map entries are written in map order; a key
// must be of a fundamental type and is written as the JSON string of its
// ConvertedToText. Doubles have 17 significant digits; NaN and the
// infinities, which JSON cannot carry, are written as null. Strings are
// escaped like FlatBuffers' EscapeString: control characters and all
// non-ASCII text as \u escapes with uppercase hex digits; each byte that is
// not part of well-formed UTF-8 is written as \uFFFD, the replacement
// character. A blob anywhere, or a key of another type, fails the
// conversion with an error-level log message.
std::string VariantJsonText(const Variant& variant,
                            JsonStyle style = JsonStyle::kCompact);

// Parses JSON text (FlatBuffers' JSON reader, which also takes unquoted keys
// and trailing commas) into Variants: numbers become Int64 or Double, text
// MutableString, objects Map with text keys. Null |text| or any parse error
// gives Null. Nesting deeper than 64 levels is a parse error.
Variant VariantFromJsonText(const char* text);

}  // namespace firebase

#endif  // ORVELLA_UTIL_VARIANT_JSON_H_
