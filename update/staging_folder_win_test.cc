// The staging folder in the test's private local application data folder:
// its place in the app's own folder, its access list, what it refuses to
// hold, the checked download held against writes, paths past MAX_PATH, a
// program started from it while held, and what becomes of the folder that
// earlier builds used.
#include "update/staging_folder.h"

#include <windows.h>

#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "util/app_data_dir.h"
#include "util/app_local_data_folder_win.h"
#include "util/extended_length_path_win.h"
#include "util/testing/local_app_data_override.h"
#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace orvella::update {
namespace {

using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;

// Stage() writes this version into the file name with all four parts, so the staged file is
// setup-1.0.7.0.exe. The parse result is dereferenced while the globals are set up, before any
// test runs, so the text has to stay one that ParseAppVersion accepts.
const AppVersion kVersion = *ParseAppVersion("1.0.7.0");
// Each id becomes the name of a folder in the local application data folder, so the two must
// differ from each other. Both must also differ from "orvella", the id for which
// RemoveEarlierStagingFolder is expected to leave that folder alone.
constexpr wchar_t kAppId[] = L"orvella-146A40A0-097A-4B6A-9340-970D3941993B";
constexpr wchar_t kOtherAppId[] = L"other-0D7E0C56-6C1F-4F57-9A53-2C0D1B4C6F11";

// The app's own local data folder, made.
std::wstring AppFolder(const wchar_t* app_id = kAppId) {
  // Failures here are recorded with EXPECT_ because ASSERT_ needs a function that returns void;
  // the calling test goes on with whatever path came back.
  std::string error;
  const std::wstring folder = AppLocalDataFolder(app_id, &error);
  EXPECT_FALSE(folder.empty()) << error;
  EXPECT_TRUE(firebase::EnsureDirectory(ExtendedLengthPath(folder), &error))
      << error;
  return folder;
}

// Worked out anew at each call, so it follows a local application data override in force at that
// moment. Each call also makes the app's folder, but not "updates" itself: that is left to
// StagingFolder::Open().
std::wstring Folder() { return AppFolder() + L"\\updates"; }

std::string Narrow(const wchar_t* text) {
  // The length leaves out the terminator, so the converted string carries no trailing null that
  // would upset comparisons.
  return firebase::NativeToUtf8(text, static_cast<int>(wcslen(text)));
}

// Read with every sharing mode: the held file lets readers in.
std::string ReadAll(const std::wstring& path) {
  ScopedFileHandle file(
      ::CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr));
  std::string bytes;
  char block[65536];
  DWORD read = 0;
  // ReadFile succeeds with zero bytes at the end of a file, so both its result and |read| are
  // tested. A file of 100000 bytes takes three calls: 65536, 34464 and 0. A file that cannot be
  // opened gives an empty string, just as an empty file does.
  while (file.IsValid() &&
         ::ReadFile(file.Get(), block, sizeof(block), &read, nullptr) &&
         read > 0) {
    bytes.append(block, read);
  }
  return bytes;
}

// Within this namespace the name hides the Windows function, which is why the call inside is
// written ::WriteFile. A failed ASSERT_ leaves this helper only; the test that called it goes on.
void WriteFile(const std::wstring& path, const std::string& bytes) {
  // CREATE_ALWAYS replaces what an earlier round of a loop left under the same name. The handle is
  // closed on return, so the file can be deleted or opened again at once.
  ScopedFileHandle file(::CreateFileW(ExtendedLengthPath(path).c_str(),
                                      GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  ASSERT_TRUE(file.IsValid() &&
              ::WriteFile(file.Get(), bytes.data(),
                          static_cast<DWORD>(bytes.size()), &written,
                          nullptr) &&
              written == bytes.size())
      << ::GetLastError();
}

// True for a file and for a folder alike.
bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(ExtendedLengthPath(path).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

// Files and folders both, in the order the file system gives them, so tests compare whole lists
// only for one name or none and otherwise count. A folder that is missing gives an empty list too,
// which SetUp() relies on before "updates" was ever made.
std::vector<std::wstring> Names(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  ScopedFindHandle listing(
      ::FindFirstFileW(ExtendedLengthPath(folder + L"\\*").c_str(), &found));
  if (!listing.IsValid()) return names;
  // FindFirstFileW has already filled in the first entry, so it is handled before the next one is
  // asked for.
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(listing.Get(), &found));
  return names;
}

// Hashes |bytes| in one go, apart from the pieces in which Serving() hands them over, and gives
// the digest that Stage() is told to expect.
Sha256Digest DigestOf(const std::string& bytes) {
  std::unique_ptr<Sha256> sha256 = Sha256::Make();
  sha256->Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return sha256->Finish();
}

// A download that hands |bytes| over in pieces of |piece|.
StagingFolder::Download Serving(const std::string& bytes, size_t piece = 7) {
  // |bytes| is captured by copy, since the returned function is called later, inside Stage(), and
  // is also kept in tables of cases.
  return [bytes, piece](const StagingFolder::Receiver& receiver,
                        std::string* error) {
    for (size_t done = 0; done < bytes.size(); done += piece) {
      // The last piece is cut to what remains: 5000 bytes in pieces of 7 make 714 full pieces,
      // 4998 bytes, and one of 2.
      const size_t size = std::min(piece, bytes.size() - done);
      // When the receiver refuses a piece, the download stops and leaves |error| alone, so the
      // reason a test then reads was not written here.
      if (!receiver(reinterpret_cast<const uint8_t*>(bytes.data()) + done,
                    size)) {
        return false;
      }
    }
    return true;
  };
}

// The access list in Windows' text form (SDDL), so that it can be compared as a string.
// "unreadable" and "none" equal no list a test expects, so they show up in the failure message.
std::string Dacl(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "unreadable";
  }
  wchar_t* text = nullptr;
  ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  // Copied before the buffer that Windows allocated is freed.
  const std::string result = text != nullptr ? Narrow(text) : "none";
  ::LocalFree(text);
  ::LocalFree(descriptor);
  return result;
}

// The current user's SID as text, to be put into the access list that OnlyTheUserMayUseIt expects.
std::string UserSid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  // Windows writes the SID behind the TOKEN_USER structure in this same buffer and points to it
  // from there. The buffer must therefore be larger than the structure, and it must live until the
  // SID is converted. A SID takes 68 bytes at most.
  std::vector<uint8_t> user(256);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, user.data(),
                        static_cast<DWORD>(user.size()), &size);
  ::CloseHandle(token);
  wchar_t* text = nullptr;
  ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid,
                           &text);
  std::string sid = Narrow(text);
  ::LocalFree(text);
  return sid;
}

class StagingFolderTest : public ::testing::Test {
 protected:
  // DeleteFileW fails on a folder and RemoveDirectoryW on a file, so calling both on each name
  // removes either kind and the results are ignored. Without this, the folder named
  // setup-1.0.8.0.exe that one test leaves behind would make Open() refuse in the next.
  void SetUp() override {
    // The folder starts empty in each test.
    for (const std::wstring& name : Names(Folder())) {
      ::DeleteFileW((Folder() + L"\\" + name).c_str());
      ::RemoveDirectoryW((Folder() + L"\\" + name).c_str());
    }
  }
};

TEST_F(StagingFolderTest, OnlyTheUserMayUseIt) {
  std::string error;
  std::unique_ptr<StagingFolder> staging =
      StagingFolder::Open(AppFolder(), &error);
  ASSERT_TRUE(staging) << error;
  EXPECT_EQ(staging->path(), Folder());
  // Windows keeps the access list as written. Wine keeps none: it turns it
  // into the folder's Unix mode (no access for group and others here) and
  // shows one made from that mode, SYSTEM standing for root.
  const std::string sid = UserSid();
  // "P" shuts out entries inherited from the parent folder, "A" allows, "OICI" passes the entry on
  // to files and folders made inside, and "FA" is full access. The user's is the only entry in the
  // first form.
  const auto own = AnyOf(Eq("D:P(A;OICI;FA;;;" + sid + ")"),
                         Eq("D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + sid + ")"));
  EXPECT_THAT(Dacl(Folder()), own);
  // A folder whose access list was widened to everyone gets its own back.
  ASSERT_TRUE(::SetNamedSecurityInfoW(const_cast<wchar_t*>(Folder().c_str()),
                                      SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr,
                                      nullptr) == ERROR_SUCCESS);
  // Setting a null access list grants everyone full access. This check shows that the list really
  // changed, so the last one cannot pass merely because nothing had happened.
  EXPECT_THAT(Dacl(Folder()), Not(own));
  // The first |staging| is still alive here, so a folder can be opened a second time while another
  // object for it exists.
  ASSERT_TRUE(StagingFolder::Open(AppFolder(), &error)) << error;
  EXPECT_THAT(Dacl(Folder()), own);
}

TEST_F(StagingFolderTest, StagesACheckedDownloadHeldAgainstWrites) {
  std::string error;
  std::unique_ptr<StagingFolder> staging =
      StagingFolder::Open(AppFolder(), &error);
  ASSERT_TRUE(staging) << error;
  // In pieces of 4096 this makes 24 full ones, 98304 bytes, and a last one of 1696, so the uneven
  // end is covered too.
  const std::string setup(100000, 'S');
  std::unique_ptr<StagedSetup> staged = staging->Stage(
      kVersion, setup.size(), DigestOf(setup), Serving(setup, 4096), &error);
  ASSERT_TRUE(staged) << error;
  EXPECT_EQ(staged->path(), Folder() + L"\\setup-1.0.7.0.exe");
  // The finished file alone: no ".partial" file is left beside it.
  EXPECT_EQ(Names(Folder()), std::vector<std::wstring>{L"setup-1.0.7.0.exe"});
  // Compared with == inside EXPECT_TRUE, so a failure does not print 100000 characters twice.
  EXPECT_TRUE(ReadAll(staged->path()) == setup);
  EXPECT_TRUE(HoldsOnly(Folder(), *staged, &error)) << error;

  // Held: no one writes to it, replaces or removes it.
  ScopedFileHandle writer(
      ::CreateFileW(staged->path().c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr));
  // The open above shares everything, so what refuses it is the handle that |staged| holds and not
  // a sharing mode of its own.
  EXPECT_FALSE(writer.IsValid());
  EXPECT_FALSE(::DeleteFileW(staged->path().c_str()));
  const std::wstring elsewhere = Folder() + L"\\moved.exe";
  EXPECT_FALSE(::MoveFileW(staged->path().c_str(), elsewhere.c_str()));

  // Something planted beside it is seen before the setup program starts.
  WriteFile(Folder() + L"\\version.dll", "planted");
  EXPECT_FALSE(HoldsOnly(Folder(), *staged, &error));
  EXPECT_THAT(error, HasSubstr("version.dll"));
  ::DeleteFileW((Folder() + L"\\version.dll").c_str());

  // Copied first, since the next line destroys the object that owns the path.
  const std::wstring path = staged->path();
  staged.reset();
  writer.Reset(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr));
  // Destroying |staged| ends the hold but leaves the file, as OPEN_EXISTING needs it to be there.
  // The open shares nothing, so it also shows that no other handle to the file is left.
  EXPECT_TRUE(writer.IsValid());
}

TEST_F(StagingFolderTest, RefusedDownloadsLeaveNothing) {
  const std::string setup(5000, 'S');
  std::string other = setup;
  // The length stays the same, so the size check passes and only the digest can tell the two
  // apart.
  other[4000] = 'X';
  struct Case {
    const char* name;
    // The size passed to Stage() as the feed's, which two of the cases set one off from the 5000
    // bytes served.
    uint64_t size;
    StagingFolder::Download download;
    const char* reason;
  };
  const Case cases[] = {
      {"a flipped byte", setup.size(), Serving(other), "SHA-256 differs"},
      {"longer than the feed says", setup.size() - 1, Serving(setup),
       "longer than the feed's 4999 bytes"},
      {"shorter than the feed says", setup.size() + 1, Serving(setup),
       "has 5000 bytes, the feed says 5001"},
      {"broken off", setup.size(),
       [](const StagingFolder::Receiver& receiver, std::string* error) {
         // Some bytes are handed over before the failure, so there is something to clean up when
         // the download breaks off.
         receiver(reinterpret_cast<const uint8_t*>("SSS"), 3);
         *error = "the server answered 500";
         return false;
       },
       "the server answered 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::unique_ptr<StagingFolder> staging =
        StagingFolder::Open(AppFolder(), &error);
    ASSERT_TRUE(staging) << error;
    // The digest is that of |setup| in each case. In the two cases with a wrong size the served
    // bytes would match it, so the size alone decides.
    EXPECT_FALSE(
        staging->Stage(kVersion, c.size, DigestOf(setup), c.download, &error));
    EXPECT_THAT(error, HasSubstr(c.reason));
    // Open() removes leftovers as well, but it ran before Stage() here, so an empty folder shows
    // that Stage() cleaned up after itself.
    EXPECT_EQ(Names(Folder()), std::vector<std::wstring>{});
  }
}

TEST_F(StagingFolderTest, RemovesItsOwnLeftoversAndRefusesAnythingElse) {
  std::string error;
  ASSERT_TRUE(StagingFolder::Open(AppFolder(), &error)) << error;
  WriteFile(Folder() + L"\\setup-1.0.6.0.exe", "older");
  WriteFile(Folder() + L"\\setup-1.0.7.0.exe.partial", "interrupted");
  ASSERT_TRUE(StagingFolder::Open(AppFolder(), &error)) << error;
  EXPECT_EQ(Names(Folder()), std::vector<std::wstring>{});

  // Near misses of the updater's own names: a version of three parts, a further extension and a
  // capital S. The last shows that case counts, although Windows file names usually ignore it.
  for (const wchar_t* planted :
       {L"version.dll", L"setup-1.0.7.exe", L"setup-1.0.7.0.exe.txt",
        L"Setup-1.0.7.0.exe"}) {
    SCOPED_TRACE(Narrow(planted));
    // A leftover that Open() would remove if it were alone. It still has to be there after the
    // refusal, hence the count of two below.
    WriteFile(Folder() + L"\\setup-1.0.6.0.exe", "older");
    WriteFile(Folder() + L"\\" + planted, "planted");
    EXPECT_FALSE(StagingFolder::Open(AppFolder(), &error));
    EXPECT_THAT(error, HasSubstr(Narrow(planted) +
                                 ", which the updater did not put there"));
    // Nothing is removed from a folder that holds what is not ours.
    EXPECT_EQ(Names(Folder()).size(), 2u);
    ::DeleteFileW((Folder() + L"\\" + planted).c_str());
  }
  // A folder is refused even under a name the updater would give a file. The setup-1.0.6.0.exe of
  // the last round still lies beside it, and the message must name the folder, not that file.
  ASSERT_TRUE(
      ::CreateDirectoryW((Folder() + L"\\setup-1.0.8.0.exe").c_str(), nullptr));
  EXPECT_FALSE(StagingFolder::Open(AppFolder(), &error));
  EXPECT_THAT(error, HasSubstr("setup-1.0.8.0.exe, which the updater did not"));
}

TEST_F(StagingFolderTest, AFileWhereTheFolderBelongsIsRefused) {
  std::string error;
  ASSERT_TRUE(StagingFolder::Open(AppFolder(), &error)) << error;
  // The file can take the name only once the folder is gone. Folder() makes the parent again but
  // not this folder, so calling it below is harmless.
  ASSERT_TRUE(::RemoveDirectoryW(Folder().c_str()));
  WriteFile(Folder(), "not a folder");
  EXPECT_FALSE(StagingFolder::Open(AppFolder(), &error));
  EXPECT_THAT(error, HasSubstr("is not a folder of its own"));
  // SetUp() clears what is inside the folder, not a file in its place, so one left here would make
  // Open() fail in later tests.
  ASSERT_TRUE(::DeleteFileW(Folder().c_str()));
}

TEST_F(StagingFolderTest, AHeldSetupProgramStarts) {
  // The program beside this test, in place of a setup program.
  std::vector<wchar_t> self(MAX_PATH);
  ::GetModuleFileNameW(nullptr, self.data(), MAX_PATH);
  std::wstring program(self.data());
  // Keeps the folder of the running test program and puts the helper program's name after it.
  program = program.substr(0, program.rfind(L'\\')) +
            L"\\orvella_update_exit_seven.exe";
  const std::string bytes = ReadAll(program);
  // ReadAll() gives nothing for a program that is missing, so the test stops here and does not
  // stage an empty file.
  ASSERT_FALSE(bytes.empty());
  std::string error;
  std::unique_ptr<StagingFolder> staging =
      StagingFolder::Open(AppFolder(), &error);
  ASSERT_TRUE(staging) << error;
  std::unique_ptr<StagedSetup> staged = staging->Stage(
      kVersion, bytes.size(), DigestOf(bytes), Serving(bytes, 65536), &error);
  ASSERT_TRUE(staged) << error;

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so it gets a string of its own that can be
  // changed. The quotes keep a path with spaces in one piece.
  std::wstring command = L"\"" + staged->path() + L"\"";
  // |staged| stays alive through the start and the run: its hold must let Windows open the file as
  // a program while it keeps writers out.
  ASSERT_TRUE(::CreateProcessW(staged->path().c_str(), command.data(), nullptr,
                               nullptr, FALSE, 0, nullptr,
                               staged->folder().c_str(), &startup, &process))
      << ::GetLastError();
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // |code| starts at 0, which is also the usual exit code, so 7 shows that this very program ran
  // to its end.
  EXPECT_EQ(code, 7u);
}

// Each app's staging folder is in its own folder: two apps built from this
// project never remove each other's downloads.
TEST_F(StagingFolderTest, FollowsTheAppsIdWithBackslashesOnly) {
  std::wstring base = firebase::Utf8ToNative(firebase::AppDataDir("/", true));
  // The expected paths are built from this base, so a forward slash left in a path from Open()
  // fails the comparison.
  std::replace(base.begin(), base.end(), L'/', L'\\');
  std::string error;
  std::unique_ptr<StagingFolder> staging =
      StagingFolder::Open(AppFolder(), &error);
  ASSERT_TRUE(staging) << error;
  EXPECT_EQ(staging->path(), base + L"\\" + kAppId + L"\\updates");
  const std::string setup(3000, 'S');
  std::unique_ptr<StagedSetup> staged = staging->Stage(
      kVersion, setup.size(), DigestOf(setup), Serving(setup), &error);
  ASSERT_TRUE(staged) << error;

  std::unique_ptr<StagingFolder> other =
      StagingFolder::Open(AppFolder(kOtherAppId), &error);
  ASSERT_TRUE(other) << error;
  EXPECT_EQ(other->path(), base + L"\\" + kOtherAppId + L"\\updates");
  WriteFile(other->path() + L"\\setup-1.0.6.0.exe", "the other app's");
  // Frees the file but leaves it on disk, as a leftover that the next Open() can remove; while
  // held it could not be deleted.
  staged.reset();
  // Opened again, each folder removes its own leftovers alone.
  ASSERT_TRUE(StagingFolder::Open(AppFolder(), &error)) << error;
  EXPECT_EQ(Names(Folder()), std::vector<std::wstring>{});
  EXPECT_EQ(Names(other->path()),
            std::vector<std::wstring>{L"setup-1.0.6.0.exe"});
  ASSERT_TRUE(StagingFolder::Open(AppFolder(kOtherAppId), &error)) << error;
  EXPECT_EQ(Names(other->path()), std::vector<std::wstring>{});
}

// A local application data folder whose path is longer than MAX_PATH: the
// folder is made and secured, a download staged, held and checked, and
// leftovers removed.
TEST_F(StagingFolderTest, WorksPastMaxPath) {
  // Read before the override below is set, so the deep folders are made inside the test's usual
  // data folder.
  std::wstring deep = firebase::Utf8ToNative(firebase::AppDataDir("/", true));
  std::replace(deep.begin(), deep.end(), L'/', L'\\');
  std::vector<std::wstring> made;
  // Each turn adds 40 characters, the backslash included. A base of 60 characters takes six turns
  // and ends at 300, past the 260 of MAX_PATH.
  while (deep.size() < 300) {
    deep += L"\\a-folder-of-forty-characters-or-so-deep";
    made.push_back(deep);
    // CreateDirectoryW makes only the last folder of a path, so the levels are made one at a time
    // and noted in |made| for removal.
    ASSERT_TRUE(::CreateDirectoryW(ExtendedLengthPath(deep).c_str(), nullptr));
  }
  std::string error;
  std::wstring folder;
  {
    // In force to the end of this block only. AppFolder() asks for the data folder at each call,
    // so the calls in here all lead to the deep one.
    firebase::testing::ScopedLocalAppDataOverride long_path(
        firebase::NativeToUtf8(deep.c_str(), static_cast<int>(deep.size())));
    std::unique_ptr<StagingFolder> staging =
        StagingFolder::Open(AppFolder(), &error);
    ASSERT_TRUE(staging) << error;
    folder = staging->path();
    EXPECT_EQ(folder, deep + L"\\" + kAppId + L"\\updates");
    const std::string setup(100000, 'S');
    std::unique_ptr<StagedSetup> staged = staging->Stage(
        kVersion, setup.size(), DigestOf(setup), Serving(setup, 4096), &error);
    ASSERT_TRUE(staged) << error;
    EXPECT_GT(staged->path().size(), static_cast<size_t>(MAX_PATH));
    EXPECT_TRUE(ReadAll(staged->path()) == setup);
    EXPECT_TRUE(HoldsOnly(folder, *staged, &error)) << error;
    WriteFile(folder + L"\\version.dll", "planted");
    EXPECT_FALSE(HoldsOnly(folder, *staged, &error));
    ASSERT_TRUE(
        ::DeleteFileW(ExtendedLengthPath(folder + L"\\version.dll").c_str()));
    staged.reset();
    WriteFile(folder + L"\\setup-1.0.6.0.exe.partial", "interrupted");
    // The interrupted download and setup-1.0.7.0.exe, which stays on disk once its hold has ended.
    ASSERT_EQ(Names(folder).size(), 2u);
    ASSERT_TRUE(StagingFolder::Open(AppFolder(), &error)) << error;
    EXPECT_EQ(Names(folder), std::vector<std::wstring>{});
  }
  // What the test made, deepest first.
  made.push_back(deep + L"\\" + kAppId);
  made.push_back(folder);
  // A path sorts before the longer ones that begin with it, so going backwards removes each folder
  // before its parent. RemoveDirectoryW takes only empty folders, so this also shows that nothing
  // else was left in them.
  std::sort(made.begin(), made.end());
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    EXPECT_TRUE(::RemoveDirectoryW(ExtendedLengthPath(*it).c_str()))
        << ::GetLastError();
  }
}

// The staging folder of builds before the app's own folder,
// "orvella\updates": removed when it holds the updater's files alone, left
// whole otherwise; the folder "orvella" and the rest of it always stay.
TEST(EarlierStagingFolderTest, RemovedOnlyWhenClearlyTheUpdaters) {
  enum class Shape { kNone, kFolder, kFile };
  struct Case {
    const char* name;
    const wchar_t* app_id;
    Shape shape;
    std::vector<std::wstring> files;    // in the folder
    std::vector<std::wstring> folders;  // in the folder
    const wchar_t* held;                // a file another process holds open
    EarlierStagingFolder expected;
    const char* detail;  // a part of what it says
  };
  // The last case has the app id "orvella", so the earlier folder is that app's current one and
  // has to stay although it holds the updater's files alone.
  const Case cases[] = {
      {"no earlier folder",
       kAppId,
       Shape::kNone,
       {},
       {},
       nullptr,
       EarlierStagingFolder::kNone,
       ""},
      {"the updater's files alone",
       kAppId,
       Shape::kFolder,
       {L"setup-1.0.6.0.exe", L"setup-1.0.7.0.exe.partial"},
       {},
       nullptr,
       EarlierStagingFolder::kRemoved,
       "orvella\\updates"},
      {"an empty folder",
       kAppId,
       Shape::kFolder,
       {},
       {},
       nullptr,
       EarlierStagingFolder::kRemoved,
       "orvella\\updates"},
      {"a file the updater did not write",
       kAppId,
       Shape::kFolder,
       {L"setup-1.0.6.0.exe", L"notes.txt"},
       {},
       nullptr,
       EarlierStagingFolder::kKept,
       "holds notes.txt, which the updater did not put there"},
      {"a folder inside",
       kAppId,
       Shape::kFolder,
       {L"setup-1.0.6.0.exe"},
       {L"setup-1.0.5.0.exe"},
       nullptr,
       EarlierStagingFolder::kKept,
       "holds setup-1.0.5.0.exe, which the updater did not put there"},
      {"a file of that name",
       kAppId,
       Shape::kFile,
       {},
       {},
       nullptr,
       EarlierStagingFolder::kKept,
       "is not a folder of its own"},
      {"a download another process holds",
       kAppId,
       Shape::kFolder,
       {L"setup-1.0.6.0.exe"},
       {},
       L"setup-1.0.6.0.exe",
       EarlierStagingFolder::kKept,
       "removing "},
      {"an app whose own folder it is",
       L"orvella",
       Shape::kFolder,
       {L"setup-1.0.6.0.exe"},
       {},
       nullptr,
       EarlierStagingFolder::kNone,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new data folder for each case, so what one case leaves cannot change the next.
    firebase::testing::ScopedPrivateLocalAppData app_data;
    std::string error;
    // This only works out the path; the folder is made below when the case needs it, and the first
    // case expects that it never appears.
    const std::wstring parent = AppLocalDataFolder(L"orvella", &error);
    const std::wstring folder = parent + L"\\updates";
    const std::wstring state = parent + L"\\update-state.txt";
    if (c.shape != Shape::kNone) {
      ASSERT_TRUE(::CreateDirectoryW(parent.c_str(), nullptr));
      WriteFile(state, "failed 1.0.7.0\n");
    }
    if (c.shape == Shape::kFile) WriteFile(folder, "a file");
    if (c.shape == Shape::kFolder) {
      ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    }
    for (const std::wstring& name : c.files) {
      WriteFile(folder + L"\\" + name, "earlier");
    }
    for (const std::wstring& name : c.folders) {
      ASSERT_TRUE(::CreateDirectoryW((folder + L"\\" + name).c_str(), nullptr));
    }
    ScopedFileHandle held;
    if (c.held != nullptr) {
      // Sharing without FILE_SHARE_DELETE makes Windows refuse to delete the file. The rule goes
      // by handle, so one in this process does the work of another process.
      held.Reset(::CreateFileW((folder + L"\\" + c.held).c_str(), GENERIC_READ,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr));
      ASSERT_TRUE(held.IsValid());
    }

    std::string detail;
    EXPECT_EQ(RemoveEarlierStagingFolder(c.app_id, &detail), c.expected);
    EXPECT_THAT(detail, HasSubstr(c.detail));
    // What it says may hold a path, which must be written with backslashes only.
    EXPECT_EQ(detail.find('/'), std::string::npos) << detail;
    switch (c.expected) {
      case EarlierStagingFolder::kRemoved:
        EXPECT_FALSE(Exists(folder));
        break;
      case EarlierStagingFolder::kKept:
        // Nothing the updater did not write is removed, nor what is held.
        EXPECT_TRUE(Exists(folder));
        for (const std::wstring& name : c.files) {
          // When one file is held, others may have been removed before it stopped the work, so
          // only the held one is sure to remain. In the other cases that keep the folder, each
          // file must still be there.
          if (c.held == nullptr || name == c.held) {
            EXPECT_TRUE(Exists(folder + L"\\" + name));
          }
        }
        break;
      case EarlierStagingFolder::kNone:
        // Covers both cases with this result: no folder at all, which must not appear, and the
        // app's own folder, which must stay.
        EXPECT_EQ(Exists(folder), c.shape != Shape::kNone);
        for (const std::wstring& name : c.files) {
          EXPECT_TRUE(Exists(folder + L"\\" + name));
        }
        break;
    }
    // The folder above and the earlier state file always stay.
    EXPECT_EQ(Exists(state), c.shape != Shape::kNone);
    // Nothing is made where there was nothing.
    if (c.shape == Shape::kNone) {
      EXPECT_FALSE(Exists(parent));
    }
    held.Reset();
  }
}

}  // namespace
}  // namespace orvella::update
