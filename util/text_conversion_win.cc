// UTF-8 and UTF-16 conversion through the Win32 code-page functions.
#include <string>

#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace firebase {

std::string NativeToUtf8(const wchar_t* text, int length,
                         std::string* out_error) {
  // The Win32 call treats a length of zero as an error, so empty input has to return before it.
  if (length == 0) return std::string();
  // With no output buffer the call only measures: |n| is the number of bytes needed, without a
  // terminator because |length| is explicit.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) {
    if (out_error) {
      *out_error = "NativeToUtf8 failed with code " +
                   std::to_string(static_cast<unsigned long>(::GetLastError()));
    }
    return std::string();
  }
  // One element more than the call is told about. It starts as NUL and must still be NUL
  // afterwards, which shows that the call stayed within |n|. For U+00E9, |n| is 2, the buffer has
  // 3 bytes and the result is cut back to 2.
  std::string result(static_cast<size_t>(n) + 1, '\0');
  const int m = ::WideCharToMultiByte(CP_UTF8, 0, text, length, &result[0], n,
                                      nullptr, nullptr);
  if (m > 0 && m < n + 1 && result[n] == '\0') {
    result.resize(static_cast<size_t>(m));
    return result;
  }
  if (out_error) {
    *out_error = "NativeToUtf8 failed: WideCharToMultiByte returned " +
                 std::to_string(m);
  }
  return std::string();
}

// Measures, converts and checks in the same way as NativeToUtf8, counting wide units instead of
// bytes: the four bytes of U+1F600 give |n| = 2, a surrogate pair.
std::wstring Utf8ToNative(const std::string& text, std::string* out_error) {
  const int length = static_cast<int>(text.size());
  if (length == 0) return std::wstring();
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (n <= 0) {
    if (out_error) {
      *out_error = "Utf8ToNative failed with code " +
                   std::to_string(static_cast<unsigned long>(::GetLastError()));
    }
    return std::wstring();
  }
  std::wstring result(static_cast<size_t>(n) + 1, L'\0');
  const int m =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &result[0], n);
  if (m > 0 && m < n + 1 && result[n] == L'\0') {
    result.resize(static_cast<size_t>(m));
    return result;
  }
  if (out_error) {
    *out_error = "Utf8ToNative failed: MultiByteToWideChar returned " +
                 std::to_string(m);
  }
  return std::wstring();
}

}  // namespace firebase
