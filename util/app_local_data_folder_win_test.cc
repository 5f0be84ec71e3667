// The app's own local data folder and the long form of paths, in the test's
// private local application data folder and, inside a private Wine prefix
// made by the test command, in the platform's real one.
#include "util/app_local_data_folder_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "util/extended_length_path_win.h"
#include "util/testing/local_app_data_override.h"
#include "util/text_conversion.h"

namespace orvella {
namespace {

constexpr wchar_t kAppId[] = L"orvella-146A40A0-097A-4B6A-9340-970D3941993B";
constexpr wchar_t kOtherAppId[] = L"other-0D7E0C56-6C1F-4F57-9A53-2C0D1B4C6F11";

using firebase::testing::LocalAppDataFolder;

class AppLocalDataFolderTest
    : public ::testing::TestWithParam<LocalAppDataFolder> {
 protected:
  void SetUp() override {
    folder_.emplace(GetParam());
    if (!folder_->skip_reason().empty()) GTEST_SKIP() << folder_->skip_reason();
    ASSERT_FALSE(folder_->path().empty());
    base_ = firebase::Utf8ToNative(folder_->path());
    std::replace(base_.begin(), base_.end(), L'/', L'\\');
  }

  std::optional<firebase::testing::ScopedLocalAppDataFolder> folder_;
  std::wstring base_;  // the folder in use, with backslashes
};

TEST_P(AppLocalDataFolderTest, FollowsTheAppIdWithBackslashesOnly) {
  std::string error;
  EXPECT_EQ(AppLocalDataFolder(kAppId, &error), base_ + L"\\" + kAppId);
  EXPECT_EQ(AppLocalDataFolder(kOtherAppId, &error),
            base_ + L"\\" + kOtherAppId);
  EXPECT_EQ(error, "");
  // Nothing is made.
  EXPECT_EQ(::GetFileAttributesW(
                ExtendedLengthPath(base_ + L"\\" + kOtherAppId).c_str()),
            INVALID_FILE_ATTRIBUTES);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AppLocalDataFolderTest,
    ::testing::Values(LocalAppDataFolder::kPrivate, LocalAppDataFolder::kKnown),
    [](const ::testing::TestParamInfo<LocalAppDataFolder>& param_info) {
      return firebase::testing::LocalAppDataFolderName(param_info.param);
    });

// An id that would lead out of the folder, or name no folder, is refused.
TEST(AppLocalDataFolderNameTest, RefusesWhatIsNotOneFolderName) {
  for (const wchar_t* id :
       {L"", L".", L"..", L"a\\b", L"a/b", L"..\\x", L"C:x", L"x\\"}) {
    SCOPED_TRACE(firebase::NativeToUtf8(id, static_cast<int>(wcslen(id))));
    std::string error;
    EXPECT_EQ(AppLocalDataFolder(id, &error), L"");
    EXPECT_NE(error.find("is not a folder name"), std::string::npos) << error;
  }
}

// Without a local application data folder there is no app folder, never a
// path relative to the current folder.
TEST(AppLocalDataFolderNameTest, NoFolderWithoutALocalApplicationDataFolder) {
  firebase::testing::ScopedLocalAppDataOverride unavailable("");
  std::string error;
  EXPECT_EQ(AppLocalDataFolder(kAppId, &error), L"");
  EXPECT_EQ(error, "the local application data folder is not known");
}

TEST(ExtendedLengthPathTest, PrefixesDrivesAndShares) {
  EXPECT_EQ(ExtendedLengthPath(L"C:\\Users\\me"), L"\\\\?\\C:\\Users\\me");
  EXPECT_EQ(ExtendedLengthPath(L"\\\\server\\share\\me"),
            L"\\\\?\\UNC\\server\\share\\me");
  EXPECT_EQ(ExtendedLengthPath(L"\\\\?\\C:\\x"), L"\\\\?\\C:\\x");
}

// A folder and a file whose paths are longer than MAX_PATH are made, found
// and removed.
TEST(ExtendedLengthPathTest, ReachesPastMaxPath) {
  firebase::testing::ScopedPrivateLocalAppData app_data;
  std::string error;
  std::wstring folder = AppLocalDataFolder(kAppId, &error);
  ASSERT_FALSE(folder.empty()) << error;
  std::vector<std::wstring> made;
  for (made.push_back(folder); made.back().size() < 300;) {
    made.push_back(made.back() + L"\\a-folder-of-forty-characters-or-so-deep");
  }
  for (const std::wstring& path : made) {
    ASSERT_TRUE(::CreateDirectoryW(ExtendedLengthPath(path).c_str(), nullptr))
        << ::GetLastError();
  }
  const std::wstring file = ExtendedLengthPath(made.back() + L"\\file.txt");
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
  ::CloseHandle(handle);
  EXPECT_NE(::GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(::DeleteFileW(file.c_str()));
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    EXPECT_TRUE(::RemoveDirectoryW(ExtendedLengthPath(*it).c_str()));
  }
}

}  // namespace
}  // namespace orvella
