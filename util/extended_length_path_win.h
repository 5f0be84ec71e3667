// ExtendedLengthPath: an absolute path in the form that Windows' file
// functions take past MAX_PATH characters ("\\?\C:\..."), for every file
// call on the app's own folders, whose paths can be that long. Windows only.
#ifndef ORVELLA_UTIL_EXTENDED_LENGTH_PATH_WIN_H_
#define ORVELLA_UTIL_EXTENDED_LENGTH_PATH_WIN_H_

#include <string>

namespace orvella {

// |path| as "\\?\C:\..." or "\\?\UNC\server\..." (unchanged when it has the
// form already). |path| is absolute, with backslashes only and no "." or
// ".." component: the system takes an extended-length path as it is, so
// such a component would name a file of that name. Stateless; any thread.
std::wstring ExtendedLengthPath(const std::wstring& path);

}  // namespace orvella

#endif  // ORVELLA_UTIL_EXTENDED_LENGTH_PATH_WIN_H_
