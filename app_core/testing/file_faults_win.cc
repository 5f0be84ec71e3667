#include "app_core/testing/file_faults.h"

#include <string>
#include <utility>

#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace firebase {
namespace testing {
namespace {

bool OpensForWriting(const std::wstring& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(handle);
  return true;
}

// Polls until the file can or cannot be opened for writing, as |writable|
// says; false after 10 seconds.
bool WaitUntilWritable(const std::wstring& path, bool writable) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (OpensForWriting(path) == writable) return true;
    ::Sleep(10);
  }
  return false;
}

// Wine run by a privileged Unix user ignores the read-only attribute, as such
// a user ignores file permissions. There the file underneath is made
// immutable with chattr, which Wine can start as a Unix program. Wine cannot
// wait for a Unix process, so the effect is awaited instead.
bool SetImmutableUnderWine(const std::wstring& path, bool on) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  const auto unix_file_name =
      reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
          ::GetProcAddress(kernel32, "wine_get_unix_file_name")));
  if (unix_file_name == nullptr) return false;  // not Wine
  char* unix_path = unix_file_name(path.c_str());
  if (unix_path == nullptr) return false;
  std::wstring command = std::wstring(L"/usr/bin/chattr ") +
                         (on ? L"+i" : L"-i") + L" \"" +
                         Utf8ToNative(unix_path) + L"\"";
  ::HeapFree(::GetProcessHeap(), 0, unix_path);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(L"/usr/bin/chattr", &command[0], nullptr, nullptr,
                        FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  orvella::ScopedKernelHandle process_handle(process.hProcess);
  orvella::ScopedKernelHandle thread_handle(process.hThread);
  return WaitUntilWritable(path, !on);
}

}  // namespace

ScopedReadOnlyFile::ScopedReadOnlyFile(std::string path)
    : path_(std::move(path)) {
  const std::wstring native = Utf8ToNative(path_);
  if (!::SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY)) return;
  if (OpensForWriting(native)) {
    immutable_ = SetImmutableUnderWine(native, true);
  }
  effective_ = !OpensForWriting(native);
}

ScopedReadOnlyFile::~ScopedReadOnlyFile() {
  const std::wstring native = Utf8ToNative(path_);
  if (immutable_) SetImmutableUnderWine(native, false);
  ::SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL);
}

ScopedExclusiveFileLock::ScopedExclusiveFileLock(const std::string& path) {
  const HANDLE handle =
      ::CreateFileW(Utf8ToNative(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    handle_ = reinterpret_cast<intptr_t>(handle);
  }
}

ScopedExclusiveFileLock::~ScopedExclusiveFileLock() {
  if (effective()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace testing
}  // namespace firebase
