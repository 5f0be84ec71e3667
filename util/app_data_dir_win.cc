// The local application data folder and directory creation on Win32.
#include <shlobj.h>

#include <string>

#include "util/app_data_dir.h"
#include "util/internal/local_app_data.h"
#include "util/system_function_win.h"
#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace firebase {
namespace internal {

namespace {
using GetKnownFolderPathFunction = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD,
                                                    HANDLE, PWSTR*);
}  // namespace

bool LocalAppDataFolder(std::wstring* folder, std::string* out_error) {
  // shell32.dll is looked up here, not imported: the host then loads it (and
  // the libraries it brings) only once the folder is first needed, after
  // its window is up.
  static const GetKnownFolderPathFunction get_known_folder_path =
      orvella::SystemFunction<GetKnownFolderPathFunction>(
          L"shell32.dll", "SHGetKnownFolderPath");
  wchar_t* raw = nullptr;
  const HRESULT result =
      get_known_folder_path != nullptr
          ? get_known_folder_path(FOLDERID_LocalAppData, 0, nullptr, &raw)
          : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  orvella::ScopedCoTaskMemString owned(raw);  // released on both outcomes
  if (FAILED(result)) {
    if (out_error) {
      *out_error =
          "Failed to find the local application data directory (error code: " +
          std::to_string(static_cast<long>(result)) + ")";
    }
    return false;
  }
  folder->assign(owned.IsValid() ? owned.Get() : L"");
  return true;
}

}  // namespace internal

namespace {
std::string CreateFailure(const std::wstring& path, const char* detail) {
  return "Could not create directory " +
         NativeToUtf8(path.data(), static_cast<int>(path.size())) + detail;
}
}  // namespace

bool EnsureDirectory(const std::wstring& path, std::string* out_error) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (out_error) *out_error = CreateFailure(path, "");
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    if (out_error) {
      *out_error = CreateFailure(path, ": non-directory already exists");
    }
    return false;
  }
  if (out_error) *out_error = CreateFailure(path, "");
  return false;
}

}  // namespace firebase
