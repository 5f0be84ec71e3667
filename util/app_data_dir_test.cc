// AppDataDir against the real folder lookup and directory creation; the
// tests work below a unique directory name and remove what they made.
#include "util/app_data_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "util/text_conversion.h"

namespace firebase {
namespace {

std::string UniqueName() {
  return "orvella-test-" +
         std::to_string(
             std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(AppDataDirTest, RejectsMissingOrBackslashedNames) {
  std::string error;
  EXPECT_EQ(AppDataDir(nullptr, true, &error), "");
  EXPECT_EQ(error, "AppDataDir failed: no app_name provided");
  EXPECT_EQ(AppDataDir("", false, &error), "");
  EXPECT_EQ(error, "AppDataDir failed: no app_name provided");
  EXPECT_EQ(AppDataDir("a\\b", true, &error), "");
  EXPECT_EQ(error,
            "AppDataDir failed: app_name should not contain backward slashes");
}

TEST(AppDataDirTest, CreatesEachComponentAndJoinsWithSingleSlashes) {
  const std::string base = AppDataDir("/", true);
  ASSERT_FALSE(base.empty());
  const std::string unique = UniqueName();
  std::string error;
  const std::string made = AppDataDir((unique + "//y/").c_str(), true, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(made, base + "/" + unique + "/y");
  // A second call finds the directories and succeeds as well.
  EXPECT_EQ(AppDataDir((unique + "//y/").c_str(), true, &error), made);

  // A file inside proves the directory exists.
  const std::string probe = made + "/probe";
  std::ofstream(probe) << "x";
  EXPECT_TRUE(std::ifstream(probe).good());
  std::remove(probe.c_str());
  std::remove(made.c_str());
  std::remove((base + "/" + unique).c_str());
}

TEST(AppDataDirTest, WithoutCreateAppendsTheNameAsGivenAndMakesNothing) {
  const std::string base = AppDataDir("/", true);
  const std::string unique = UniqueName();
  const std::string path = AppDataDir((unique + "//y/").c_str(), false);
  EXPECT_EQ(path, base + "/" + unique + "//y/");
  std::string error;
  EXPECT_TRUE(EnsureDirectory(Utf8ToNative(base + "/" + unique), &error));
  std::remove((base + "/" + unique).c_str());
}

TEST(AppDataDirTest, FileInTheWayFailsWithNonDirectoryMessage) {
  const std::string base = AppDataDir("/", true);
  const std::string unique = UniqueName();
  const std::string blocker = base + "/" + unique;
  std::ofstream(blocker) << "not a directory";
  std::string error;
  EXPECT_EQ(AppDataDir(unique.c_str(), true, &error), "");
  EXPECT_EQ(error, "Could not create directory " + blocker +
                       ": non-directory already exists");
  std::remove(blocker.c_str());
}

}  // namespace
}  // namespace firebase
