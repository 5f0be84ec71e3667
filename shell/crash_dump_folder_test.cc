/*
 * Tests the naming, parsing, numbering and clean-up of crash dumps against real files. The name
 * tests use plain strings, while the fixture's tests work in a crashes folder made under a private
 * local application data folder. They create empty files with chosen names, call one clean-up
 * function and compare the sorted listing with the names that should remain. File contents play no
 * part, because the code under test decides by name alone.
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

constexpr wchar_t kAppId[] = L"orvella-146A40A0-097A-4B6A-9340-970D3941993B";
constexpr wchar_t kOtherAppId[] = L"other-0D7E0C56-6C1F-4F57-9A53-2C0D1B4C6F11";

// GoogleTest builds a new fixture for each test, and |app_data_| is constructed before SetUp runs,
// so the path found there already lies in the private folder. A test may point |folder_|
// elsewhere, and MakeFile and Names follow it.
class CrashDumpFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    folder_ = CrashDumpFolderPath(kAppId, &error);
    ASSERT_FALSE(folder_.empty()) << error;
    ASSERT_TRUE(MakeCrashDumpFolder(folder_, &error)) << error;
  }

  // The private local application data folder, with backslashes.
  std::wstring Base() const {
    std::wstring base = firebase::Utf8ToNative(app_data_.path());
    // The code under test works with backslashes only, and the comparisons with Base() are exact.
    std::replace(base.begin(), base.end(), L'/', L'\\');
    return base;
  }

  // Makes an empty file and closes it on return; a handle left open with share mode 0 would block
  // the removals being tested. The assertion inside ends only this helper, not the calling test,
  // though the test is still marked as failed.
  void MakeFile(const std::wstring& name) {
    orvella::ScopedFileHandle file(
        ::CreateFileW(ExtendedLengthPath(folder_ + L"\\" + name).c_str(),
                      GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file.IsValid());
  }

  // Lists subfolders too, leaving out only "." and "..", so an unexpected folder would show up in
  // a comparison. Sorting makes the result independent of the file system's order.
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    orvella::ScopedFindHandle listing(
        ::FindFirstFileW(ExtendedLengthPath(folder_ + L"\\*").c_str(), &found));
    if (!listing.IsValid()) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(listing.Get(), &found));
    std::sort(names.begin(), names.end());
    return names;
  }

  firebase::testing::ScopedPrivateLocalAppData app_data_;
  std::wstring folder_;
};

// A dump name of kAppId with |sequence|, written at a fixed instant.
std::wstring DumpName(const wchar_t* app_id, uint64_t sequence,
                      WORD year = 2026) {
  CrashDumpName name;
  name.sequence = sequence;
  // SYSTEMTIME has the day of the week third, so this is 16 December, 00:15:02.007. The name
  // leaves the weekday out, so the 3 need not be right for other years.
  name.utc = {year, 12, 3, 16, 0, 15, 2, 7};
  name.process_id = 4242;
  return CrashDumpFileName(app_id, name);
}

// The cases cover padding of short numbers, a sequence longer than six digits and the largest
// process id.
TEST(CrashDumpFileNameTest, SortsByWriteOrderAndNamesTheTimeAndProcess) {
  struct Case {
    uint64_t sequence;
    SYSTEMTIME utc;
    DWORD process_id;
    const wchar_t* name;
  } cases[] = {
      {1,
       {2026, 12, 3, 16, 0, 15, 2, 7},
       4242,
       L"app-000001-20261216-001502-007-4242.dmp"},
      {123456789,
       {2027, 1, 5, 1, 23, 59, 59, 999},
       1,
       L"app-123456789-20270101-235959-999-1.dmp"},
      {42,
       {2026, 9, 3, 9, 9, 5, 0, 40},
       4294967295u,
       L"app-000042-20260909-090500-040-4294967295.dmp"},
  };
  for (const Case& c : cases) {
    CrashDumpName name;
    name.sequence = c.sequence;
    name.utc = c.utc;
    name.process_id = c.process_id;
    EXPECT_EQ(CrashDumpFileName(L"app", name), c.name);
    // Parsing the expected name must give the number back, which ties the parser to the builder.
    EXPECT_EQ(CrashDumpSequence(L"app", c.name), c.sequence) << c.name;
  }
}

// Only the handler's own names for this app count as its dumps.
TEST(CrashDumpSequenceTest, TakesOnlyThisAppsDumpNames) {
  // The entries break different rules of the format. The one without a sequence is the subtle
  // case: 20261216 passes as a sequence number, and the name fails because "001502-0" is not an
  // eight-digit date. The last one has 20 digits, one more than the parser accepts.
  const wchar_t* not_ours[] = {
      L"other-000001-20261216-001502-007-4242.dmp",  // another app's
      L"app-000001-20261216-001502-007-4242.dmp.partial",
      L"app.exe_230101_101010.dmp",               // a procdump of it
      L"app-20261216-001502-007-4242.dmp",        // no sequence
      L"app-00001-20261216-001502-007-4242.dmp",  // too short
      L"app-000001-2026121-001502-007-4242.dmp",
      L"app-000001-20261216-001502-007-.dmp",
      L"app-000001-20261216-001502-007-4242.txt",
      L"app-000001-20261216-001502-007-4242x.dmp",
      L"app-00000000000000000001-20261216-001502-007-4242.dmp",
  };
  for (const wchar_t* name : not_ours) {
    EXPECT_EQ(CrashDumpSequence(L"app", name), std::nullopt) << name;
  }
}

TEST_F(CrashDumpFolderTest, FollowsTheAppsIdWithBackslashesOnly) {
  EXPECT_EQ(folder_, Base() + L"\\" + kAppId + L"\\crashes");
  std::string error;
  // Only the path is compared here; nothing makes the other app's folder.
  EXPECT_EQ(CrashDumpFolderPath(kOtherAppId, &error),
            Base() + L"\\" + kOtherAppId + L"\\crashes");
  const DWORD attributes = ::GetFileAttributesW(folder_.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  // Made already: fine.
  EXPECT_TRUE(MakeCrashDumpFolder(folder_, &error)) << error;
}

// The file stands where the parent folder should be, so the walk up stops at it as something that
// exists, and creating "crashes" below it fails.
TEST_F(CrashDumpFolderTest, AFileInTheWayIsNamedWithBackslashes) {
  const std::wstring blocked = Base() + L"\\blocked";
  {
    orvella::ScopedFileHandle file(::CreateFileW(
        blocked.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file.IsValid());
  }
  std::string error;
  EXPECT_FALSE(MakeCrashDumpFolder(blocked + L"\\crashes", &error));
  EXPECT_NE(error.find("cannot make the folder "), std::string::npos) << error;
  EXPECT_EQ(error.find('/'), std::string::npos) << error;
}

// A folder whose path is longer than MAX_PATH is made and used.
TEST_F(CrashDumpFolderTest, WorksPastMaxPath) {
  std::wstring deep = Base();
  // MAX_PATH is 260, so at 300 characters the path is too long for the ordinary form and works
  // only through ExtendedLengthPath.
  while (deep.size() < 300)
    deep += L"\\a-folder-of-forty-characters-or-so-deep";
  // From here on the helpers use the deep folder instead of the one SetUp made.
  folder_ = deep + L"\\crashes";
  std::string error;
  ASSERT_TRUE(MakeCrashDumpFolder(folder_, &error)) << error;
  MakeFile(DumpName(kAppId, 1));
  EXPECT_EQ(NextCrashDumpSequence(folder_, kAppId), 2u);
  // Dump 2 is named as just written but was never created. It still takes up the single place to
  // keep, so dump 1 is removed and the folder ends up empty, which shows that deleting works on
  // long paths too.
  KeepLastCrashDumps(folder_, kAppId, DumpName(kAppId, 2), 1);
  EXPECT_TRUE(Names().empty());
}

// Ten dumps written while the clock was a year ahead, then one more: the
// order they were written in decides, not their dates; the dump just
// written stays, and so do files that are not this app's dumps.
TEST_F(CrashDumpFolderTest, KeepsTheLastWrittenWhateverTheirDates) {
  for (uint64_t sequence = 1; sequence <= 10; ++sequence) {
    MakeFile(DumpName(kAppId, sequence, 2027));
  }
  MakeFile(L"orvella.exe_230101_101010.dmp");  // a user's procdump
  MakeFile(DumpName(kOtherAppId, 1));
  MakeFile(L"notes.txt");
  // The highest number is 10; the other app's dump and the two foreign names do not count.
  EXPECT_EQ(NextCrashDumpSequence(folder_, kAppId), 11u);
  const std::wstring just_written = DumpName(kAppId, 11, 2026);
  MakeFile(just_written);

  // Ten older dumps compete for nine places beside the new one, so only sequence 1 goes. Ordering
  // by date would have ranked the new 2026 dump as the oldest.
  KeepLastCrashDumps(folder_, kAppId, just_written, 10);

  std::vector<std::wstring> expected = {L"notes.txt",
                                        L"orvella.exe_230101_101010.dmp",
                                        DumpName(kOtherAppId, 1), just_written};
  for (uint64_t sequence = 2; sequence <= 10; ++sequence) {
    expected.push_back(DumpName(kAppId, sequence, 2027));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
}

// Even a dump whose sequence is lower than the others' (its folder was
// emptied and refilled) is never the one removed right after it is
// written.
TEST_F(CrashDumpFolderTest, NeverRemovesTheDumpJustWritten) {
  // With two to keep, dump 1 takes one place as the one just written. Of 6 and 5 the higher number
  // gets the other, so 5 is removed although it is newer by number than 1.
  for (uint64_t sequence = 5; sequence <= 6; ++sequence) {
    MakeFile(DumpName(kAppId, sequence));
  }
  MakeFile(DumpName(kAppId, 1));
  KeepLastCrashDumps(folder_, kAppId, DumpName(kAppId, 1), 2);
  EXPECT_EQ(Names(), (std::vector<std::wstring>{DumpName(kAppId, 1),
                                                DumpName(kAppId, 6)}));
}

// This app's partial dumps go, unless another process still writes one;
// other partial files stay.
TEST_F(CrashDumpFolderTest, RemovesThisAppsPartialDumps) {
  MakeFile(DumpName(kAppId, 1) + L".partial");
  MakeFile(DumpName(kAppId, 2) + L".partial");
  MakeFile(DumpName(kOtherAppId, 1) + L".partial");
  MakeFile(L"download.partial");
  // Held open without sharing until the test ends, this stands in for another process still
  // writing: deleting the file fails and it stays. Closing it before the call would let dump 3 be
  // removed as well.
  orvella::ScopedFileHandle open(::CreateFileW(
      (folder_ + L"\\" + DumpName(kAppId, 3) + L".partial").c_str(),
      GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(open.IsValid());

  RemovePartialCrashDumps(folder_, kAppId);

  // Partial files 1 and 2 are gone. The other app's file fails the prefix check, and "download" is
  // not a dump name.
  std::vector<std::wstring> expected = {DumpName(kAppId, 3) + L".partial",
                                        DumpName(kOtherAppId, 1) + L".partial",
                                        L"download.partial"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
}

}  // namespace
