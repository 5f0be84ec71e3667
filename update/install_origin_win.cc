/*
 * Answers questions about the running copy from three sources: the loaded module (its path and
 * version resource), the registry, and the file system's identity of files. Registry reads go
 * through the AdvapiApi table, so without that table there is no recorded folder and no policy.
 * SameFolder and AnotherCopyRuns compare paths by opening both and matching volume and file index,
 * not by text. A failed lookup comes back as empty, nullopt or false, without a reason.
 */
#include "update/install_origin.h"

#include <windows.h>

#include <psapi.h>

#include <string>
#include <vector>

#include "update/internal/system_apis_win.h"
#include "util/win32_handle_win.h"

namespace orvella::update {
namespace {

using internal::AdvapiApi;

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// VS_VERSION_INFO's resource id.
constexpr WORD kVersionResource = 1;

// Calls RegGetValue twice, first for the size in bytes and then for the text; |*value| is written
// only when both succeed. A value that is not a REG_SZ counts as a failure.
bool ReadString(const AdvapiApi& api, HKEY root, const std::wstring& key,
                const wchar_t* name, std::wstring* value) {
  DWORD size = 0;
  if (api.RegGetValue(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                      &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return false;
  }
  // One character beyond the reported size, zero-filled, so the text always ends in a null: a size
  // of 10 bytes gives 5 + 1 characters.
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
  if (api.RegGetValue(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr,
                      text.data(), &size) != ERROR_SUCCESS) {
    return false;
  }
  *value = text.data();
  return true;
}

// The identity of a file or folder: its volume and file index.
bool Identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* id) {
  // Asks for attributes only and shares every kind of access, so that a program that is running
  // can still be identified. CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  ScopedFileHandle handle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.IsValid() &&
         ::GetFileInformationByHandle(handle.Get(), id) != 0;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a,
                  const BY_HANDLE_FILE_INFORMATION& b) {
  // A file index is unique only within its volume, so the serial number has to match too.
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool IsFolder(const BY_HANDLE_FILE_INFORMATION& id) {
  return (id.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The image path of process |id|; empty when it cannot be read.
std::wstring ImageOf(DWORD id) {
  ScopedKernelHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process.IsValid()) return std::wstring();
  std::vector<wchar_t> path(32768);
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process.Get(), 0, path.data(), &size)) {
    return std::wstring();
  }
  return std::wstring(path.data(), size);
}

}  // namespace

std::wstring RunningExecutableFolder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(),
                                              static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    // A length equal to the buffer's size means the path was cut off. The buffer then doubles from
    // 260 characters up to 33280 before the loop gives up.
    if (length < path.size()) {
      std::wstring text(path.data(), length);
      return text.substr(0, text.rfind(L'\\'));
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

std::optional<AppVersion> RunningVersion() {
  HRSRC found =
      ::FindResourceW(nullptr, MAKEINTRESOURCEW(kVersionResource), RT_VERSION);
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (data == nullptr) return std::nullopt;
  return VersionOfResource(static_cast<const uint8_t*>(data),
                           ::SizeofResource(nullptr, found));
}

std::optional<std::wstring> PerUserInstallFolder(const std::wstring& app_id) {
  const AdvapiApi* api = AdvapiApi::Get();
  std::wstring folder;
  if (api == nullptr ||
      !ReadString(*api, HKEY_CURRENT_USER, kUninstallKey + app_id,
                  L"InstallLocation", &folder)) {
    return std::nullopt;
  }
  return folder;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  // Identity opens plain files as well, so without the folder checks two paths to one file would
  // count as the same folder.
  return Identity(a, &first) && IsFolder(first) && Identity(b, &second) &&
         IsFolder(second) && SameIdentity(first, second);
}

bool AnotherCopyRuns() {
  const std::wstring self = ImageOf(::GetCurrentProcessId());
  BY_HANDLE_FILE_INFORMATION own{};
  if (self.empty() || !Identity(self, &own)) return false;
  std::vector<DWORD> ids(16384);
  DWORD bytes = 0;
  if (!::K32EnumProcesses(
          ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) {
    return false;
  }
  // |bytes| says how much was filled in: 800 bytes leave 200 ids.
  ids.resize(bytes / sizeof(DWORD));
  for (DWORD id : ids) {
    if (id == ::GetCurrentProcessId()) continue;
    const std::wstring image = ImageOf(id);
    BY_HANDLE_FILE_INFORMATION other{};
    // A process whose image path cannot be read is passed over. A second file with the same
    // contents has an index of its own and does not count.
    if (!image.empty() && Identity(image, &other) && SameIdentity(own, other)) {
      return true;
    }
  }
  return false;
}

std::optional<std::wstring> UpdatesOffByPolicy(const std::wstring& policy_key) {
  const AdvapiApi* api = AdvapiApi::Get();
  if (api == nullptr) return std::nullopt;
  const struct {
    HKEY root;
    const wchar_t* name;
  } roots[] = {{HKEY_LOCAL_MACHINE, L"HKLM\\"}, {HKEY_CURRENT_USER, L"HKCU\\"}};
  for (const auto& root : roots) {
    DWORD value = 1;
    DWORD size = sizeof(value);
    // Only a DWORD of 0 ends the search; a missing value, another type or another number moves on
    // to the next root.
    if (api->RegGetValue(root.root, policy_key.c_str(), L"Updates",
                         RRF_RT_REG_DWORD, nullptr, &value,
                         &size) == ERROR_SUCCESS &&
        value == 0) {
      return root.name + policy_key;
    }
  }
  return std::nullopt;
}

}  // namespace orvella::update
