// The local application data folder and directory creation on POSIX: the
// folder is $XDG_DATA_HOME, else $HOME/.local/share.
#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "util/app_data_dir.h"
#include "util/internal/local_app_data.h"
#include "util/text_conversion.h"

namespace firebase {
namespace internal {
namespace {

// The folder is created when missing, as it always exists on Windows.
void CreateWithParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(path.c_str(), 0700);
}

}  // namespace

bool LocalAppDataFolder(std::wstring* folder, std::string* out_error) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] != '\0') {
    CreateWithParents(data_home);
    *folder = Utf8ToNative(data_home);
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    // ENOENT stands for the lookup's failing result code, as Windows would
    // report a missing folder.
    if (out_error) {
      *out_error =
          "Failed to find the local application data directory (error code: " +
          std::to_string(-ENOENT) + ")";
    }
    return false;
  }
  const std::string default_home = std::string(home) + "/.local/share";
  CreateWithParents(default_home);
  *folder = Utf8ToNative(default_home);
  return true;
}

}  // namespace internal

namespace {
std::string CreateFailure(const std::string& path, const char* detail) {
  return "Could not create directory " + path + detail;
}
}  // namespace

bool EnsureDirectory(const std::wstring& path, std::string* out_error) {
  const std::string narrow =
      NativeToUtf8(path.data(), static_cast<int>(path.size()));
  if (::mkdir(narrow.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) {
    struct stat info;
    if (::stat(narrow.c_str(), &info) != 0) {
      if (out_error) *out_error = CreateFailure(narrow, "");
      return false;
    }
    if (S_ISDIR(info.st_mode)) return true;
    if (out_error) {
      *out_error = CreateFailure(narrow, ": non-directory already exists");
    }
    return false;
  }
  if (out_error) *out_error = CreateFailure(narrow, "");
  return false;
}

}  // namespace firebase
