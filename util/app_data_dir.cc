/*
 * Builds per-user paths below the local application data folder. AppDataDir checks the name, then
 * asks ResolvedLocalAppDataFolder for the base, which prefers a process-wide replacement to the
 * platform's lookup. The replacement sits in one slot that is read and swapped under one lock, so
 * threads may build paths while it changes.
 */
#include "util/app_data_dir.h"

#include <cstring>
#include <utility>

#include "util/internal/local_app_data.h"
#include "util/mutex.h"
#include "util/text_conversion.h"

namespace firebase {
namespace internal {
namespace {

// Never destroyed, like the slot below, so both remain usable while other static objects are torn
// down at exit.
Mutex& OverrideLock() {
  static Mutex* const lock = new Mutex(MutexMode::NonRecursive);
  return *lock;
}

std::optional<std::wstring>& OverrideSlot() {  // guarded by OverrideLock()
  static std::optional<std::wstring>* const slot =
      new std::optional<std::wstring>();
  return *slot;
}

}  // namespace

bool ResolvedLocalAppDataFolder(std::wstring* folder, std::string* out_error) {
  std::optional<std::wstring> replacement = LocalAppDataOverride();
  if (replacement) {
    *folder = std::move(*replacement);
    // An empty replacement also succeeds; AppDataDir then returns empty without a message.
    return true;
  }
  return LocalAppDataFolder(folder, out_error);
}

std::optional<std::wstring> LocalAppDataOverride() {
  ScopedMutexHold hold(OverrideLock());
  return OverrideSlot();
}

// Returns the previous value, so a caller can put it back later and replacements can nest.
std::optional<std::wstring> ExchangeLocalAppDataOverride(
    std::optional<std::wstring> folder) {
  ScopedMutexHold hold(OverrideLock());
  std::swap(OverrideSlot(), folder);
  return folder;
}

}  // namespace internal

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
  if (!internal::ResolvedLocalAppDataFolder(&path, out_error))
    return std::string();
  if (path.empty()) return std::string();

  if (should_create) {
    // The name "/" has no components, so the base itself is returned. When a later component
    // fails, the directories already made stay.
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
