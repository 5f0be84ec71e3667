// CrashDumpFolderPath (crash_dump_folder.h), apart from the rest of the
// folder's functions: it finds the local application data folder through
// the shell, which the crash watcher, given the path, never needs.
#include <algorithm>

#include "shell/crash_dump_folder.h"
#include "util/app_data_dir.h"
#include "util/text_conversion.h"

std::wstring CrashDumpFolderPath(const std::wstring& app_id,
                                 std::string* error) {
  const std::string base = firebase::AppDataDir(
      firebase::NativeToUtf8(app_id.c_str(), static_cast<int>(app_id.size()))
          .c_str(),
      false, error);
  if (base.empty()) return std::wstring();
  std::wstring folder = firebase::Utf8ToNative(base, error);
  if (folder.empty()) return std::wstring();
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  return folder + L"\\crashes";
}
