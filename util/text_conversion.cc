/*
 * Goes from piece to piece by searching for its end and then for the next character that is not
 * the delimiter.
 */
#include "util/text_conversion.h"

namespace firebase {

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = text.find_first_not_of(delimiter);
  while (start != std::string::npos) {
    const size_t end = text.find(delimiter, start);
    // For the last piece |end| is npos, and substr stops at the end of the text.
    pieces.push_back(text.substr(start, end - start));
    start =
        end == std::string::npos ? end : text.find_first_not_of(delimiter, end);
  }
  return pieces;
}

}  // namespace firebase
