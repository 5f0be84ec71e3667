// Files by native (UTF-16) path on Win32.
#include "app_core/internal/native_file.h"
#include "util/win32_handle_win.h"

namespace firebase {
namespace internal {
namespace {

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile take a 32-bit count while size_t may be wider, so transfers go in pieces
// of at most 1 MiB and the casts to DWORD cannot cut a size short.
constexpr DWORD kChunk = 1 << 20;
// FILETIME counts 100-nanosecond ticks.
constexpr uint64_t kTicksPerSecond = 10000000;

using orvella::ScopedFindHandle;

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

uint64_t AsTicks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) |
         time.dwLowDateTime;
}

// Why CreateFileW gave |handle|; read at once, before another call can
// change the thread's last error.
NativeFile::OpenFailure FailureOf(HANDLE handle) {
  // The handle is tested before the error code because OPEN_ALWAYS, used by kAppend, sets
  // ERROR_ALREADY_EXISTS even when it succeeds in opening an existing file.
  if (handle != INVALID_HANDLE_VALUE) return NativeFile::OpenFailure::kNone;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
             ? NativeFile::OpenFailure::kNameTaken
             : NativeFile::OpenFailure::kOther;
}

}  // namespace

NativeFile NativeFile::Open(const std::wstring& path, Mode mode,
                            OpenFailure* failure) {
  DWORD access = GENERIC_READ;
  DWORD share = kShareAll;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::kRead:
      break;
    case Mode::kAppend:
      // Append access without general write access makes each write go to the end of the file, so
      // no seek is needed first.
      access = FILE_APPEND_DATA;
      disposition = OPEN_ALWAYS;
      break;
    case Mode::kWriteExisting:
      access = GENERIC_WRITE;
      break;
    case Mode::kCreateNew:
      access = GENERIC_WRITE;
      // No other handle can be opened on the new file while this one is open. It also blocks
      // renaming and deleting by path, so the file must be closed before SwapFileInto or
      // RemoveFile, as ReplaceFileContents and TemporaryFile do.
      share = 0;
      disposition = CREATE_NEW;
      break;
  }
  const HANDLE handle =
      ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (failure != nullptr) *failure = FailureOf(handle);
  if (handle == INVALID_HANDLE_VALUE) return NativeFile();
  return NativeFile(reinterpret_cast<intptr_t>(handle));
}

bool NativeFile::Size(uint64_t* size) const {
  LARGE_INTEGER value;
  if (!::GetFileSizeEx(AsHandle(handle_), &value) || value.QuadPart < 0) {
    return false;
  }
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool NativeFile::ReadFromStart(void* data, size_t size) {
  LARGE_INTEGER start = {};
  // ReadFile moves the handle's file pointer, so it is set back to the start for a repeated call
  // to read the same bytes.
  if (!::SetFilePointerEx(AsHandle(handle_), start, nullptr, FILE_BEGIN)) {
    return false;
  }
  char* out = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const DWORD want =
        size - done < kChunk ? static_cast<DWORD>(size - done) : kChunk;
    DWORD got = 0;
    // A successful read of 0 bytes is the end of the file; without that test a file shorter than
    // |size| would keep the loop running forever.
    if (!::ReadFile(AsHandle(handle_), out + done, want, &got, nullptr) ||
        got == 0) {
      return false;
    }
    done += got;
  }
  return true;
}

bool NativeFile::WriteAll(const void* data, size_t size) {
  const char* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const DWORD want =
        size - done < kChunk ? static_cast<DWORD>(size - done) : kChunk;
    DWORD put = 0;
    if (!::WriteFile(AsHandle(handle_), in + done, want, &put, nullptr) ||
        put == 0) {
      return false;
    }
    done += put;
  }
  return true;
}

bool NativeFile::FlushToDisk() {
  return ::FlushFileBuffers(AsHandle(handle_)) != 0;
}

void NativeFile::Close() {
  if (!IsOpen()) return;
  ::CloseHandle(AsHandle(handle_));
  handle_ = kInvalidHandle;
}

SwapResult SwapFileInto(const std::wstring& from, const std::wstring& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
  // which readers could see half done. MOVEFILE_WRITE_THROUGH holds the return until the move has
  // reached the disk.
  if (::MoveFileExW(from.c_str(), to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return SwapResult::kDone;
  }
  const DWORD error = ::GetLastError();
  // A target that is open elsewhere can give either code, so both lead to a retry. A lasting
  // denial therefore uses up the retry budget of SwapWithRetries before it is reported as
  // kSwapBusy.
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
             ? SwapResult::kBusy
             : SwapResult::kFailed;
}

bool RemoveFile(const std::wstring& path) {
  return ::DeleteFileW(path.c_str()) != 0;
}

bool PathExists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> NamesInDirectory(const std::wstring& directory) {
  std::vector<std::wstring> names;
  // The empty string must become a dot before back() is called, which is undefined on an empty
  // string. The pattern for it ends up as .\* and lists the current directory.
  std::wstring pattern = directory.empty() ? std::wstring(L".") : directory;
  if (pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  ScopedFindHandle listing(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                              &found, FindExSearchNameMatch,
                                              nullptr, 0));
  if (!listing.IsValid()) return names;
  // FindFirstFileExW has already filled |found| with the first entry, so it is handled before the
  // next one is fetched.
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(listing.Get(), &found));
  return names;
}

bool SecondsSinceWritten(const std::wstring& path, uint64_t* seconds) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard,
                              &attributes)) {
    return false;
  }
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  // Both times are UTC tick counts, so they can be subtracted directly; 25000000 ticks apart gives
  // 2 seconds, as the division rounds down.
  const uint64_t written = AsTicks(attributes.ftLastWriteTime);
  const uint64_t current = AsTicks(now);
  *seconds = current > written ? (current - written) / kTicksPerSecond : 0;
  return true;
}

size_t FileNameStart(const std::wstring& path) {
  // Win32 accepts both separators, also mixed in one path: in C:\data/x.bin the last one is at
  // index 7, so the name starts at 8.
  const size_t separator = path.find_last_of(L"/\\");
  return separator == std::wstring::npos ? 0 : separator + 1;
}

}  // namespace internal
}  // namespace firebase
