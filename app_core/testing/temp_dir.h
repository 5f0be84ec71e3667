// ScopedTempDir: a fresh directory for one test, removed with everything in
// it afterwards; and helpers for files given by UTF-8 path.
#ifndef ORVELLA_APP_CORE_TESTING_TEMP_DIR_H_
#define ORVELLA_APP_CORE_TESTING_TEMP_DIR_H_

#include <chrono>
#include <string>
#include <vector>

namespace firebase {
namespace testing {

class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // The directory as UTF-8 text, with "/" before each |name| appended.
  const std::string& path() const { return path_; }
  std::string Child(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

// Whole-file helpers by UTF-8 path; they fail the current test on error.
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
void RemovePath(const std::string& path);  // a file or a whole tree
std::vector<std::string> FileNamesIn(const std::string& directory);
// Sets the file's last-written time to |age| before now.
void SetWrittenAgo(const std::string& path, std::chrono::seconds age);

// A name no earlier run or other process has used.
std::string UniqueName(const std::string& prefix);

}  // namespace testing
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_TESTING_TEMP_DIR_H_
