// CrashDumpFolderPath (crash_dump_folder.h), apart from the rest of the
// folder's functions: it finds the local application data folder through
// the shell, which the crash watcher, given the path, never needs.
#include "shell/crash_dump_folder.h"
#include "util/app_local_data_folder_win.h"

std::wstring CrashDumpFolderPath(const std::wstring& app_id,
                                 std::string* error) {
  const std::wstring folder = orvella::AppLocalDataFolder(app_id, error);
  if (folder.empty()) return std::wstring();
  return folder + L"\\crashes";
}
