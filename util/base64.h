// Base64 text for bytes: encoders for the standard and the web-safe
// alphabet, each with or without "=" padding, and one decoder that accepts
// both alphabets, mixed, with or without padding.
#ifndef ORVELLA_UTIL_BASE64_H_
#define ORVELLA_UTIL_BASE64_H_

#include <string>

namespace firebase {

// Each function writes its result to |*output| and returns true; it returns
// false only for a null |output| or, when decoding, for bad input (then
// |*output| is left unchanged). |input| and |*output| may be the same string.
// Stateless; any thread.

// Values 62 and 63 as "+" and "/".
bool Base64Encode(const std::string& input, std::string* output);
bool Base64EncodePadded(const std::string& input, std::string* output);
// Values 62 and 63 as "-" and "_" (URL and file-name safe).
bool Base64EncodeWebSafe(const std::string& input, std::string* output);
bool Base64EncodeWebSafePadded(const std::string& input, std::string* output);

// Rejects: a length that leaves a remainder of 1 when divided by 4, any byte
// outside both alphabets and "=" (all bytes 0x80 and above included), "=" in
// the first or second place of a group, "=" in the third place without "="
// in the fourth, padding before the last group, and padding that hides
// non-zero bits.
bool Base64Decode(const std::string& input, std::string* output);

}  // namespace firebase

#endif  // ORVELLA_UTIL_BASE64_H_
