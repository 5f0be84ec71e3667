// AppLocalDataFolder: the app's own folder below the user's local
// application data folder, %LOCALAPPDATA%\APP_ID, where every part of the
// host keeps its files (the crash dumps, the updater's state and
// downloads), so that two apps built from this project never share or
// prune each other's files. Windows only.
#ifndef ORVELLA_UTIL_APP_LOCAL_DATA_FOLDER_WIN_H_
#define ORVELLA_UTIL_APP_LOCAL_DATA_FOLDER_WIN_H_

#include <string>

namespace orvella {

// The local application data folder's "|app_id|", with backslashes only
// (give it to the system's file functions through ExtendedLengthPath,
// extended_length_path_win.h); nothing is made or checked. Empty, with a
// message in |*error|, when |app_id| is not a single folder name (empty,
// "." or "..", or holding '\', '/' or ':') or the local application data
// folder cannot be found. Resolves against the folder that tests put in
// place of the real one (util/testing/local_app_data_override.h), as
// AppDataDir does. Stateless; any thread.
std::wstring AppLocalDataFolder(const std::wstring& app_id, std::string* error);

}  // namespace orvella

#endif  // ORVELLA_UTIL_APP_LOCAL_DATA_FOLDER_WIN_H_
