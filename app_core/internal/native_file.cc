#include "app_core/internal/native_file.h"

#include <atomic>
#include <utility>

namespace firebase {
namespace internal {
namespace {

std::atomic<long long> g_write_fault_bytes{-1};
std::atomic<uint32_t> g_temporary_file_counter{0};

// The directory of |path| is kept so that the replacement is a rename within
// one file system; the dot cannot occur in a cleaned heartbeat file name.
std::wstring TemporaryPathBeside(const std::wstring& path) {
  const uint32_t serial = ++g_temporary_file_counter;
  return path + L"." + std::to_wstring(CurrentProcessId()) + L"-" +
         std::to_wstring(serial) + L".tmp";
}

bool WriteHonouringFault(NativeFile& file, const void* data, size_t size) {
  const long long fault = g_write_fault_bytes.load();
  if (fault >= 0 && static_cast<unsigned long long>(fault) < size) {
    file.WriteAll(data, static_cast<size_t>(fault));
    return false;
  }
  return file.WriteAll(data, size);
}

}  // namespace

NativeFile::~NativeFile() { Close(); }

NativeFile::NativeFile(NativeFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalidHandle)) {}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalidHandle);
  }
  return *this;
}

ReadFileStatus ReadWholeFile(const std::wstring& path, uint64_t max_size,
                             std::vector<uint8_t>* contents) {
  NativeFile file = NativeFile::Open(path, NativeFile::Mode::kRead);
  if (!file.IsOpen()) return ReadFileStatus::kOpenFailed;
  uint64_t size = 0;
  if (!file.Size(&size)) return ReadFileStatus::kSizeUnknown;
  if (size > max_size) return ReadFileStatus::kTooLarge;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!file.ReadFromStart(bytes.data(), bytes.size())) {
    return ReadFileStatus::kReadFailed;
  }
  *contents = std::move(bytes);
  return ReadFileStatus::kOk;
}

ReplaceStatus ReplaceFileContents(const std::wstring& path, const void* data,
                                  size_t size) {
  // The file itself must be writable, as an in-place write would need: a
  // read-only or locked file is refused even where a rename could replace it.
  if (!NativeFile::Open(path, NativeFile::Mode::kWriteInPlace).IsOpen()) {
    return ReplaceStatus::kOpenFailed;
  }
  const std::wstring temporary = TemporaryPathBeside(path);
  NativeFile file = NativeFile::Open(temporary, NativeFile::Mode::kCreateNew);
  if (!file.IsOpen()) return ReplaceStatus::kOpenFailed;
  const bool written =
      WriteHonouringFault(file, data, size) && file.FlushToDisk();
  file.Close();
  if (written && ReplaceFileWith(temporary, path)) return ReplaceStatus::kOk;
  RemoveFile(temporary);
  return ReplaceStatus::kWriteFailed;
}

void SetWriteFaultForTesting(long long bytes) {
  g_write_fault_bytes.store(bytes < 0 ? -1 : bytes);
}

}  // namespace internal
}  // namespace firebase
