#include "util/app_data_dir.h"

#include <cstring>

#include "util/internal/local_app_data.h"
#include "util/text_conversion.h"

namespace firebase {

std::string AppDataDir(const char* app_name, bool should_create,
                       std::string* out_error) {
  if (app_name == nullptr || app_name[0] == '\0') {
    if (out_error) *out_error = "AppDataDir failed: no app_name provided";
    return std::string();
  }
  if (std::strchr(app_name, '\\') != nullptr) {
    if (out_error) {
      *out_error =
          "AppDataDir failed: app_name should not contain backward slashes";
    }
    return std::string();
  }
  std::wstring path;
  if (!internal::LocalAppDataFolder(&path, out_error)) return std::string();
  if (path.empty()) return std::string();

  if (should_create) {
    for (const std::string& component : SplitString(app_name, '/')) {
      path += L'/';
      path += Utf8ToNative(component);
      if (!EnsureDirectory(path, out_error)) return std::string();
    }
    return NativeToUtf8(path.data(), static_cast<int>(path.size()), out_error);
  }
  const std::wstring name = Utf8ToNative(app_name, out_error);
  if (name.empty()) return std::string();
  path += L'/';
  path += name;
  return NativeToUtf8(path.data(), static_cast<int>(path.size()), out_error);
}

}  // namespace firebase
