/*
 * Makes a uniquely named directory below the system's temporary folder and removes it again, and
 * works on files by path. Paths come and go as UTF-8 text and become filesystem paths only where
 * they are used. Failed reads, writes and time changes fail the running test, while existence
 * checks and removal swallow errors.
 */
#include "app_core/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace firebase {
namespace testing {
namespace {

namespace fs = std::filesystem;

fs::path FromUtf8(const std::string& path) { return fs::u8path(path); }

std::string ToUtf8(const fs::path& path) {
  std::string text = path.generic_u8string();
  return text;
}

}  // namespace

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> serial{0};
  std::random_device random;
  // The serial keeps names within this process distinct even if the clock and the random number (0
  // to 999999) repeat; the first name ends in -1.
  return prefix + "-" +
         std::to_string(
             std::chrono::system_clock::now().time_since_epoch().count()) +
         "-" + std::to_string(random() % 1000000) + "-" +
         std::to_string(++serial);
}

ScopedTempDir::ScopedTempDir() {
  const fs::path made = fs::temp_directory_path() / UniqueName("orvella-test");
  fs::create_directories(made);
  path_ = ToUtf8(made);
}

ScopedTempDir::~ScopedTempDir() { RemovePath(path_); }

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(FromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(FromUtf8(path), std::ios::binary);
  // EXPECT rather than ASSERT, whose bare return needs a void function; an unopened file then
  // yields an empty string.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(FromUtf8(path), error);
}

// Cleanup never throws: a path that does not convert is left alone.
void RemovePath(const std::string& path) {
  try {
    std::error_code error;
    // Windows refuses to delete a read-only file. Only the path itself gains the permission, not
    // what lies below it.
    fs::permissions(FromUtf8(path), fs::perms::owner_write,
                    fs::perm_options::add, error);
    fs::remove_all(FromUtf8(path), error);
  } catch (const std::exception&) {
  }
}

void SetWrittenAgo(const std::string& path, std::chrono::seconds age) {
  std::error_code error;
  fs::last_write_time(FromUtf8(path), fs::file_time_type::clock::now() - age,
                      error);
  ASSERT_FALSE(error) << "cannot set the time of " << path;
}

std::vector<std::string> FileNamesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened gives the end iterator, hence an empty list.
  for (const auto& entry : fs::directory_iterator(FromUtf8(directory), error)) {
    names.push_back(entry.path().filename().u8string());
  }
  return names;
}

}  // namespace testing
}  // namespace firebase
