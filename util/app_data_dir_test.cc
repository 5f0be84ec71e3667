// AppDataDir and directory creation, in two folders: a private folder made
// for the test, and the platform's real known folder, which the tests use
// only inside a private Wine prefix made by the test command (elsewhere they
// skip). The tests work below a unique directory name and remove what they
// made.
#include "util/app_data_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "util/internal/local_app_data.h"
#include "util/testing/local_app_data_override.h"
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

// Before, a test program used the real folder unless CTest's environment
// pointed it elsewhere; now its main installs a private one.
TEST(AppDataDirTest, TestProgramsRunWithAPrivateFolder) {
  const std::optional<std::wstring> folder = internal::LocalAppDataOverride();
  ASSERT_TRUE(folder.has_value());
  EXPECT_NE(NativeToUtf8(folder->data(), static_cast<int>(folder->size()))
                .find("orvella-app-data-"),
            std::string::npos);
}

TEST(AppDataDirTest, OverridesNestAndRestoreTheFolderBefore) {
  const std::string outer = AppDataDir("/", true);
  {
    testing::ScopedPrivateLocalAppData inner;
    ASSERT_FALSE(inner.path().empty());
    EXPECT_EQ(AppDataDir("/", true), inner.path());
    {
      testing::ScopedLocalAppDataOverride unavailable("");
      std::string error;
      EXPECT_EQ(AppDataDir("firebase-heartbeat", true, &error), "");
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(AppDataDir("/", true), inner.path());
  }
  EXPECT_EQ(AppDataDir("/", true), outer);
}

class AppDataDirFolderTest
    : public ::testing::TestWithParam<testing::LocalAppDataFolder> {
 protected:
  void SetUp() override {
    folder_.emplace(GetParam());
    if (!folder_->skip_reason().empty()) GTEST_SKIP() << folder_->skip_reason();
    ASSERT_FALSE(folder_->path().empty());
    expected_base_ = folder_->path();
  }

  std::optional<testing::ScopedLocalAppDataFolder> folder_;
  std::string expected_base_;
};

TEST_P(AppDataDirFolderTest, BaseIsTheFolderInUse) {
  std::string error;
  EXPECT_EQ(AppDataDir("/", true, &error), expected_base_);
  EXPECT_EQ(error, "");
}

TEST_P(AppDataDirFolderTest, CreatesEachComponentAndJoinsWithSingleSlashes) {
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

TEST_P(AppDataDirFolderTest,
       WithoutCreateAppendsTheNameAsGivenAndMakesNothing) {
  const std::string base = AppDataDir("/", true);
  const std::string unique = UniqueName();
  const std::string path = AppDataDir((unique + "//y/").c_str(), false);
  EXPECT_EQ(path, base + "/" + unique + "//y/");
  std::string error;
  EXPECT_TRUE(EnsureDirectory(Utf8ToNative(base + "/" + unique), &error));
  std::remove((base + "/" + unique).c_str());
}

TEST_P(AppDataDirFolderTest, FileInTheWayFailsWithNonDirectoryMessage) {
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

INSTANTIATE_TEST_SUITE_P(
    Folders, AppDataDirFolderTest,
    ::testing::Values(testing::LocalAppDataFolder::kPrivate,
                      testing::LocalAppDataFolder::kKnown),
    [](const ::testing::TestParamInfo<testing::LocalAppDataFolder>&
           param_info) {
      return testing::LocalAppDataFolderName(param_info.param);
    });

}  // namespace
}  // namespace firebase
