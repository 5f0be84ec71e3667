// Files by native path on POSIX: the wide path is converted to UTF-8 bytes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "app_core/internal/native_file.h"
#include "util/text_conversion.h"

namespace firebase {
namespace internal {
namespace {

std::string Narrow(const std::wstring& path) {
  return NativeToUtf8(path.data(), static_cast<int>(path.size()));
}

int OpenFlags(NativeFile::Mode mode) {
  switch (mode) {
    case NativeFile::Mode::kRead:
      return O_RDONLY;
    case NativeFile::Mode::kAppend:
      return O_WRONLY | O_APPEND | O_CREAT;
    case NativeFile::Mode::kWriteExisting:
      return O_WRONLY;
    case NativeFile::Mode::kCreateNew:
      // O_EXCL makes the check and the creation one step: a taken name, even a dangling link,
      // fails the open, so two writers cannot get the same temporary file.
      return O_WRONLY | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

}  // namespace

NativeFile NativeFile::Open(const std::wstring& path, Mode mode,
                            OpenFailure* failure) {
  OpenFailure ignored;
  OpenFailure& outcome = failure != nullptr ? *failure : ignored;
  // Failure is assumed first, so the early returns below report it without further work; kNone is
  // stored only once the file has passed the checks.
  outcome = OpenFailure::kOther;
  // O_NONBLOCK keeps a FIFO in the file's place from blocking the open; it
  // changes nothing for regular files, the only kind accepted (the Windows
  // open refuses directories too).
  int fd;
  do {
    fd = ::open(Narrow(path).c_str(), OpenFlags(mode) | O_CLOEXEC | O_NONBLOCK,
                0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Only O_EXCL, of kCreateNew, fails with EEXIST.
    if (errno == EEXIST) outcome = OpenFailure::kNameTaken;
    return NativeFile();
  }
  // The object owns the descriptor from here on, so the return below closes it when the path turns
  // out to be a directory, a FIFO or a device.
  NativeFile file(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return NativeFile();
  outcome = OpenFailure::kNone;
  return file;
}

bool NativeFile::Size(uint64_t* size) const {
  struct stat info;
  if (::fstat(static_cast<int>(handle_), &info) != 0 || info.st_size < 0) {
    return false;
  }
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool NativeFile::ReadFromStart(void* data, size_t size) {
  char* out = static_cast<char*>(data);
  size_t done = 0;
  // pread may deliver less than asked, so the loop goes on behind the bytes it has: with 4 of 10
  // read, the next call asks for 6 at offset 4. A result of 0 means the file ends before |size|
  // bytes and counts as failure.
  while (done < size) {
    const ssize_t got = ::pread(static_cast<int>(handle_), out + done,
                                size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool NativeFile::WriteAll(const void* data, size_t size) {
  const char* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t put =
        ::write(static_cast<int>(handle_), in + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool NativeFile::FlushToDisk() {
  return ::fsync(static_cast<int>(handle_)) == 0;
}

void NativeFile::Close() {
  if (!IsOpen()) return;
  ::close(static_cast<int>(handle_));
  // Makes a second Close do nothing. The destructor runs one after an explicit Close, when the
  // system may already have given the same descriptor number to another file.
  handle_ = kInvalidHandle;
}

SwapResult SwapFileInto(const std::wstring& from, const std::wstring& to) {
  if (::rename(Narrow(from).c_str(), Narrow(to).c_str()) == 0) {
    return SwapResult::kDone;
  }
  return errno == EBUSY || errno == ETXTBSY ? SwapResult::kBusy
                                            : SwapResult::kFailed;
}

bool RemoveFile(const std::wstring& path) {
  return ::unlink(Narrow(path).c_str()) == 0;
}

bool PathExists(const std::wstring& path) {
  struct stat info;
  return ::lstat(Narrow(path).c_str(), &info) == 0;
}

std::vector<std::wstring> NamesInDirectory(const std::wstring& directory) {
  std::vector<std::wstring> names;
  // A bare file name has an empty directory part, which stands for the current directory; opendir
  // would refuse an empty string.
  DIR* const listing =
      ::opendir(directory.empty() ? "." : Narrow(directory).c_str());
  if (listing == nullptr) return names;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(Utf8ToNative(name));
  }
  ::closedir(listing);
  return names;
}

bool SecondsSinceWritten(const std::wstring& path, uint64_t* seconds) {
  struct stat info;
  if (::stat(Narrow(path).c_str(), &info) != 0) return false;
  // A write time ahead of the clock gives an age of 0; the negative difference, cast to unsigned,
  // would be huge and make IsStale take a fresh file for an old one.
  const time_t now = ::time(nullptr);
  *seconds =
      now > info.st_mtime ? static_cast<uint64_t>(now - info.st_mtime) : 0;
  return true;
}

size_t FileNameStart(const std::wstring& path) {
  const size_t separator = path.rfind(L'/');
  return separator == std::wstring::npos ? 0 : separator + 1;
}

}  // namespace internal
}  // namespace firebase
