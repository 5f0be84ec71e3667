/*
 * Checks the id before any folder lookup, then joins it to the cleaned-up base folder.
 */
#include "util/app_local_data_folder_win.h"

#include <algorithm>

#include "util/internal/local_app_data.h"
#include "util/text_conversion.h"

namespace orvella {

std::wstring AppLocalDataFolder(const std::wstring& app_id,
                                std::string* error) {
  if (app_id.empty() || app_id == L"." || app_id == L".." ||
      app_id.find_first_of(L"\\/:") != std::wstring::npos) {
    *error = "the app id (" +
             firebase::NativeToUtf8(app_id.c_str(),
                                    static_cast<int>(app_id.size())) +
             ") is not a folder name";
    return std::wstring();
  }
  std::wstring base;
  if (!firebase::internal::ResolvedLocalAppDataFolder(&base, error)) {
    return std::wstring();
  }
  // Unifying the separators first lets the trim below see every trailing one: "C:/me/" becomes
  // "C:\me".
  std::replace(base.begin(), base.end(), L'/', L'\\');
  while (!base.empty() && base.back() == L'\\') base.pop_back();
  // Tested after the trim, since a base of "/" is empty only now; joining it would give a path
  // from the drive's root.
  if (base.empty()) {
    *error = "the local application data folder is not known";
    return std::wstring();
  }
  return base + L"\\" + app_id;
}

}  // namespace orvella
