// AppDataDir: per-user directories below the local application data folder
// (the known folder LocalAppData on Windows; $XDG_DATA_HOME, else
// $HOME/.local/share, elsewhere).
#ifndef ORVELLA_UTIL_APP_DATA_DIR_H_
#define ORVELLA_UTIL_APP_DATA_DIR_H_

#include <string>

namespace firebase {

// Returns the local application data folder, "/" and |app_name| (UTF-8, "/"
// separated, no backslash). With |should_create| the components of
// |app_name| are created one at a time (empty components are skipped) and
// the returned path joins them with single slashes; without it nothing is
// created or tested and |app_name| is appended as given. Returns empty on
// failure and then assigns a message to |*out_error| when it is given.
// Stateless; any thread; concurrent creation of the same path succeeds.
std::string AppDataDir(const char* app_name, bool should_create,
                       std::string* out_error = nullptr);

// Creates the directory |path| (native text). True when it exists as a
// directory afterwards; otherwise false with a message in |*out_error|.
bool EnsureDirectory(const std::wstring& path,
                     std::string* out_error = nullptr);

}  // namespace firebase

#endif  // ORVELLA_UTIL_APP_DATA_DIR_H_
