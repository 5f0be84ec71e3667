/*
 * Chooses the prefix from the path's opening characters.
 */
#include "util/extended_length_path_win.h"

namespace orvella {

std::wstring ExtendedLengthPath(const std::wstring& path) {
  // Goes first, because this form also matches the next test.
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

}  // namespace orvella
