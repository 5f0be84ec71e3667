/*
 * Checks where the crashes folder is made, how dumps are named and which files a cleanup removes,
 * using real files on disk. The fixture's private local application data folder takes the place of
 * the user's. The cleanup tests make the folder, fill it with empty files whose last write times
 * are set by hand, run KeepNewestCrashDumps and compare the sorted listing with the names that
 * should be left.
 */
#include "shell/crash_dump_folder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/local_app_data_override.h"
#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace {

class CrashDumpFolderTest : public ::testing::Test {
 protected:
  // The private local application data folder, with backslashes.
  std::wstring Base() const {
    std::wstring base = firebase::Utf8ToNative(app_data_.path());
    // Expected paths are compared as text with what MakeCrashDumpFolder returns, which has
    // backslashes only, so a forward slash left here would fail the comparison.
    std::replace(base.begin(), base.end(), L'/', L'\\');
    return base;
  }

  firebase::testing::ScopedPrivateLocalAppData app_data_;
};

// The instant |hours| hours before |now|.
FILETIME HoursBefore(const FILETIME& now, double hours) {
  // FILETIME holds two 32-bit halves; joined into one 64-bit value, the subtraction can borrow
  // from the high half.
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // FILETIME counts 100-nanosecond ticks, 36,000,000,000 to the hour, so 0.5 hours takes off
  // 18,000,000,000.
  ticks.QuadPart -= static_cast<ULONGLONG>(hours * 36000000000.0);
  return {ticks.LowPart, ticks.HighPart};
}

FILETIME Now() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return now;
}

// |path| as a file last written at |written|.
void MakeFile(const std::wstring& path, const FILETIME& written) {
  orvella::ScopedFileHandle file(::CreateFileW(
      path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file.IsValid());
  // Creation stamps the file with the current time, so the wanted time is set afterwards; nothing
  // is written later that would change it again.
  ASSERT_TRUE(::SetFileTime(file.Get(), nullptr, nullptr, &written));
}

std::vector<std::wstring> Names(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  orvella::ScopedFindHandle listing(
      ::FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!listing.IsValid()) return names;
  // FindFirstFileW has already filled in the first entry, so the body runs before FindNextFileW
  // asks for another.
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(listing.Get(), &found));
  // The order of a directory listing depends on the file system; sorting lets the tests compare
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CrashDumpFileNameTest, SortsByTimeAndNamesTheProcess) {
  // SYSTEMTIME puts the day of the week third, before the day: {2026, 12, 3, 16, ...} is the 16th,
  // and the 3 must not show up in the name. The cases also cover zero padding and the largest
  // process id.
  struct Case {
    SYSTEMTIME utc;
    DWORD process_id;
    const wchar_t* name;
  } cases[] = {
      {{2026, 12, 3, 16, 0, 15, 2, 7},
       4242,
       L"orvella-20261216-001502-007-4242.dmp"},
      {{2027, 1, 5, 1, 23, 59, 59, 999},
       1,
       L"orvella-20270101-235959-999-1.dmp"},
      {{2026, 9, 3, 9, 9, 5, 0, 40},
       4294967295u,
       L"orvella-20260909-090500-040-4294967295.dmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CrashDumpFileName(c.utc, c.process_id), c.name);
  }
}

TEST_F(CrashDumpFolderTest, IsMadeBelowTheLocalApplicationDataFolder) {
  std::string error;
  const std::wstring folder = MakeCrashDumpFolder(&error);
  EXPECT_EQ(folder, Base() + L"\\orvella\\crashes");
  EXPECT_EQ(error, "");
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  // Made already: found again.
  EXPECT_EQ(MakeCrashDumpFolder(&error), folder);
}

TEST_F(CrashDumpFolderTest, AFileInTheWayIsAnError) {
  // Only the parent is made as a directory, so the failure comes from the last part of the path,
  // where a plain file has the name.
  ASSERT_TRUE(::CreateDirectoryW((Base() + L"\\orvella").c_str(), nullptr));
  MakeFile(Base() + L"\\orvella\\crashes", Now());
  std::string error;
  EXPECT_EQ(MakeCrashDumpFolder(&error), L"");
  EXPECT_NE(error.find("non-directory already exists"), std::string::npos)
      << error;
}

// Twelve dumps, each an hour older than the next: the ten newest stay,
// whatever their names say; other files, and a dump half-written less than
// an hour ago, are left alone.
TEST_F(CrashDumpFolderTest, KeepsTheNewestDumpsAndRecentPartialOnes) {
  std::string error;
  const std::wstring folder = MakeCrashDumpFolder(&error);
  ASSERT_FALSE(folder.empty()) << error;
  const FILETIME now = Now();
  for (int age = 0; age < 12; ++age) {
    // Names in the opposite order of age: the time decides.
    MakeFile(folder + L"\\orvella-" + std::to_wstring(100 + age) + L".dmp",
             HoursBefore(now, age + 0.5));
  }
  MakeFile(folder + L"\\notes.txt", HoursBefore(now, 100));
  MakeFile(folder + L"\\old.dmp.partial", HoursBefore(now, 2));
  MakeFile(folder + L"\\recent.dmp.partial", HoursBefore(now, 0.5));
  ASSERT_TRUE(::CreateDirectoryW((folder + L"\\folder.dmp").c_str(), nullptr));

  // The ages run from 0.5 to 11.5 hours, so orvella-110 and orvella-111 go. Sorting by name
  // instead would drop 100 and 101, the newest. The directory folder.dmp matches "*.dmp" but must
  // neither be removed nor take one of the ten places.
  KeepNewestCrashDumps(folder, 10);

  EXPECT_EQ(Names(folder), (std::vector<std::wstring>{
                               L"folder.dmp",
                               L"notes.txt",
                               L"orvella-100.dmp",
                               L"orvella-101.dmp",
                               L"orvella-102.dmp",
                               L"orvella-103.dmp",
                               L"orvella-104.dmp",
                               L"orvella-105.dmp",
                               L"orvella-106.dmp",
                               L"orvella-107.dmp",
                               L"orvella-108.dmp",
                               L"orvella-109.dmp",
                               L"recent.dmp.partial",
                           }));
}

// Dumps of one instant are told apart by name: the later names stay.
TEST_F(CrashDumpFolderTest, SameTimeKeepsTheLaterNames) {
  std::string error;
  const std::wstring folder = MakeCrashDumpFolder(&error);
  ASSERT_FALSE(folder.empty()) << error;
  const FILETIME instant = HoursBefore(Now(), 1);
  for (const wchar_t* name : {L"a.dmp", L"b.dmp", L"c.dmp"}) {
    MakeFile(folder + L"\\" + name, instant);
  }
  KeepNewestCrashDumps(folder, 2);
  EXPECT_EQ(Names(folder), (std::vector<std::wstring>{L"b.dmp", L"c.dmp"}));
}

}  // namespace
