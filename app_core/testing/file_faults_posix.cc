/*
 * Takes write access away through the file mode and, for root, the inode's immutable flag as well,
 * then makes the file writable again on destruction; the exclusive lock does nothing here, so its
 * effective() stays false.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "app_core/testing/file_faults.h"

namespace firebase {
namespace testing {
namespace {

// The immutable flag is the only way to keep a privileged user from writing.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Changes one bit of the flags just read, so the file's other attributes survive.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

ScopedReadOnlyFile::ScopedReadOnlyFile(std::string path)
    : path_(std::move(path)) {
  if (::chmod(path_.c_str(), 0444) != 0) return;
  if (::geteuid() != 0) {
    effective_ = true;
    return;
  }
  immutable_ = SetImmutable(path_, true);
  effective_ = immutable_;
}

ScopedReadOnlyFile::~ScopedReadOnlyFile() {
  // The flag comes off first, because chmod fails on an immutable file.
  if (immutable_) SetImmutable(path_, false);
  ::chmod(path_.c_str(), 0644);
}

ScopedExclusiveFileLock::ScopedExclusiveFileLock(const std::string&) {}

ScopedExclusiveFileLock::~ScopedExclusiveFileLock() = default;

}  // namespace testing
}  // namespace firebase
