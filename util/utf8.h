// Utf8SequenceLength: recognises one well-formed UTF-8 sequence, for the
// places that validate or repair outside text byte by byte; and
// WithInvalidUtf8Replaced, the repair of outside text into UTF-8.
#ifndef ORVELLA_UTIL_UTF8_H_
#define ORVELLA_UTIL_UTF8_H_

#include <cstddef>
#include <string>

namespace firebase {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// |pos| of |text| (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF), or 0 when the bytes there are not one. |pos| must be inside
// |text|.
size_t Utf8SequenceLength(const std::string& text, size_t pos);

// |text| with each byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD (EF BF BD); well-formed text comes back unchanged.
std::string WithInvalidUtf8Replaced(const std::string& text);

}  // namespace firebase

#endif  // ORVELLA_UTIL_UTF8_H_
