// Conversions between the runtime's UTF-8 text and the platform's native
// wide text (UTF-16 on Windows, UTF-32 wchar_t elsewhere), and SplitString.
#ifndef ORVELLA_UTIL_TEXT_CONVERSION_H_
#define ORVELLA_UTIL_TEXT_CONVERSION_H_

#include <string>
#include <vector>

namespace firebase {

// Both conversions return empty on failure and then assign a message to
// |*out_error| when it is given; on success |*out_error| is left untouched.
// Empty input gives empty output and no message. Malformed input is not
// rejected: each bad sequence becomes U+FFFD. Stateless; any thread.
std::string NativeToUtf8(const wchar_t* text, int length,
                         std::string* out_error = nullptr);
std::wstring Utf8ToNative(const std::string& text,
                          std::string* out_error = nullptr);

// The non-empty pieces of |text| between runs of |delimiter|, in order.
std::vector<std::string> SplitString(const std::string& text, char delimiter);

}  // namespace firebase

#endif  // ORVELLA_UTIL_TEXT_CONVERSION_H_
