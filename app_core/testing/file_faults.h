// File faults for tests: a file that cannot be opened for writing because it
// is read-only, or because another process holds it locked.
#ifndef ORVELLA_APP_CORE_TESTING_FILE_FAULTS_H_
#define ORVELLA_APP_CORE_TESTING_FILE_FAULTS_H_

#include <cstdint>
#include <string>

namespace firebase {
namespace testing {

// Makes the file at |path| (UTF-8) read-only, also for a privileged user
// where the platform allows, until destroyed. effective() is false when the
// platform could not make it so.
class ScopedReadOnlyFile {
 public:
  explicit ScopedReadOnlyFile(std::string path);
  ~ScopedReadOnlyFile();
  ScopedReadOnlyFile(const ScopedReadOnlyFile&) = delete;
  ScopedReadOnlyFile& operator=(const ScopedReadOnlyFile&) = delete;
  bool effective() const { return effective_; }

 private:
  std::string path_;
  bool effective_ = false;
  bool immutable_ = false;
};

// Holds the file at |path| open without letting anyone else write it, as
// another program holding it would, until destroyed. effective() is false
// where the platform has no such locks.
class ScopedExclusiveFileLock {
 public:
  explicit ScopedExclusiveFileLock(const std::string& path);
  ~ScopedExclusiveFileLock();
  ScopedExclusiveFileLock(const ScopedExclusiveFileLock&) = delete;
  ScopedExclusiveFileLock& operator=(const ScopedExclusiveFileLock&) = delete;
  bool effective() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;
};

}  // namespace testing
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_TESTING_FILE_FAULTS_H_
