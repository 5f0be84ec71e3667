// The running copy's folder and version, and folders compared as the file
// system resolves them.
#include "update/install_origin.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <vector>

#include "util/app_data_dir.h"
#include "util/text_conversion.h"

namespace orvella::update {
namespace {

std::wstring Made(const char* name) {
  std::wstring folder =
      firebase::Utf8ToNative(firebase::AppDataDir(name, true));
  // Backslashes throughout, because the test below cuts off the parent at the last one and tries a
  // forward slash as a case of its own.
  for (wchar_t& c : folder) {
    if (c == L'/') c = L'\\';
  }
  return folder;
}

TEST(InstallOriginTest, RunningFolderAndVersion) {
  std::vector<wchar_t> self(MAX_PATH);
  ::GetModuleFileNameW(nullptr, self.data(), MAX_PATH);
  const std::wstring path(self.data());
  EXPECT_EQ(RunningExecutableFolder(), path.substr(0, path.rfind(L'\\')));
  // The test program's own version record (testing/version_resource.rc).
  const std::optional<AppVersion> version = RunningVersion();
  // ASSERT rather than EXPECT, as the next line dereferences |version|.
  ASSERT_TRUE(version);
  EXPECT_EQ(FormatAppVersion(*version), "1.2.3.4");
}

TEST(InstallOriginTest, SameFolderAsTheFileSystemResolvesIt) {
  const std::wstring folder = Made("orvella-origin/Programs/My App");
  const std::wstring other = Made("orvella-origin/Programs/Other");
  const std::wstring parent = folder.substr(0, folder.rfind(L'\\'));
  std::wstring upper = folder;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(::towupper(c));
  std::vector<wchar_t> shortened(MAX_PATH);
  const DWORD short_length =
      ::GetShortPathNameW(folder.c_str(), shortened.data(), MAX_PATH);

  // Six spellings of one folder: as it is, with a trailing separator, in upper case, through ".",
  // through ".." and with a forward slash. Each has to open as the same file index on the same
  // volume.
  for (const std::wstring& same :
       {folder, folder + L"\\", upper, parent + L"\\.\\My App",
        folder + L"\\..\\My App", parent + L"/My App"}) {
    EXPECT_TRUE(SameFolder(folder, same))
        << firebase::NativeToUtf8(same.c_str(), static_cast<int>(same.size()));
  }
  if (short_length > 0) {
    EXPECT_TRUE(SameFolder(folder, shortened.data()));
  }
  // A sibling and the parent both exist, so these two are told apart by their identity and not by
  // a failure to open.
  EXPECT_FALSE(SameFolder(folder, other));
  EXPECT_FALSE(SameFolder(folder, parent));
  // A folder that does not exist cannot be opened and so has no identity to compare; the answer is
  // false.
  EXPECT_FALSE(SameFolder(folder, folder + L"\\missing"));
  EXPECT_FALSE(SameFolder(folder, L""));
  EXPECT_FALSE(SameFolder(L"", L""));
}

}  // namespace
}  // namespace orvella::update
