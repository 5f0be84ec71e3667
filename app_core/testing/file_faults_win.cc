#include "app_core/testing/file_faults.h"

#include <utility>

#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace firebase {
namespace testing {

ScopedReadOnlyFile::ScopedReadOnlyFile(std::string path)
    : path_(std::move(path)) {
  effective_ = ::SetFileAttributesW(Utf8ToNative(path_).c_str(),
                                    FILE_ATTRIBUTE_READONLY) != 0;
}

ScopedReadOnlyFile::~ScopedReadOnlyFile() {
  ::SetFileAttributesW(Utf8ToNative(path_).c_str(), FILE_ATTRIBUTE_NORMAL);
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
