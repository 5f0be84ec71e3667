// The staging folder in the test's private local application data folder:
// its access list, what it refuses to hold, the checked download held
// against writes, and a program started from it while held.
#include "update/staging_folder.h"

#include <windows.h>

#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cwchar>
#include <fstream>
#include <vector>

#include "util/app_data_dir.h"
#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace orvella::update {
namespace {

using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;

const AppVersion kVersion = *ParseAppVersion("1.0.7.0");

std::wstring Folder() {
  std::wstring folder =
      firebase::Utf8ToNative(firebase::AppDataDir(kStagingFolder, false));
  for (wchar_t& c : folder) {
    if (c == L'/') c = L'\\';
  }
  return folder;
}

std::string Narrow(const wchar_t* text) {
  return firebase::NativeToUtf8(text, static_cast<int>(wcslen(text)));
}

// Read with every sharing mode: the held file lets readers in.
std::string ReadAll(const std::wstring& path) {
  ScopedFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr));
  std::string bytes;
  char block[65536];
  DWORD read = 0;
  while (file.IsValid() &&
         ::ReadFile(file.Get(), block, sizeof(block), &read, nullptr) &&
         read > 0) {
    bytes.append(block, read);
  }
  return bytes;
}

void WriteFile(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(path.c_str(), std::ios::binary);
  out << bytes;
}

std::vector<std::wstring> Names(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  ScopedFindHandle listing(::FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!listing.IsValid()) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(listing.Get(), &found));
  return names;
}

Sha256Digest DigestOf(const std::string& bytes) {
  std::unique_ptr<Sha256> sha256 = Sha256::Make();
  sha256->Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return sha256->Finish();
}

// A download that hands |bytes| over in pieces of |piece|.
StagingFolder::Download Serving(const std::string& bytes, size_t piece = 7) {
  return [bytes, piece](const StagingFolder::Receiver& receiver,
                        std::string* error) {
    for (size_t done = 0; done < bytes.size(); done += piece) {
      const size_t size = std::min(piece, bytes.size() - done);
      if (!receiver(reinterpret_cast<const uint8_t*>(bytes.data()) + done,
                    size)) {
        return false;
      }
    }
    return true;
  };
}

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
  const std::string result = text != nullptr ? Narrow(text) : "none";
  ::LocalFree(text);
  ::LocalFree(descriptor);
  return result;
}

std::string UserSid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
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
  std::unique_ptr<StagingFolder> staging = StagingFolder::Open(&error);
  ASSERT_TRUE(staging) << error;
  EXPECT_EQ(staging->path(), Folder());
  // Windows keeps the access list as written. Wine keeps none: it turns it
  // into the folder's Unix mode (no access for group and others here) and
  // shows one made from that mode, SYSTEM standing for root.
  const std::string sid = UserSid();
  const auto own = AnyOf(Eq("D:P(A;OICI;FA;;;" + sid + ")"),
                         Eq("D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + sid + ")"));
  EXPECT_THAT(Dacl(Folder()), own);
  // A folder whose access list was widened to everyone gets its own back.
  ASSERT_TRUE(::SetNamedSecurityInfoW(const_cast<wchar_t*>(Folder().c_str()),
                                      SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr,
                                      nullptr) == ERROR_SUCCESS);
  EXPECT_THAT(Dacl(Folder()), Not(own));
  ASSERT_TRUE(StagingFolder::Open(&error)) << error;
  EXPECT_THAT(Dacl(Folder()), own);
}

TEST_F(StagingFolderTest, StagesACheckedDownloadHeldAgainstWrites) {
  std::string error;
  std::unique_ptr<StagingFolder> staging = StagingFolder::Open(&error);
  ASSERT_TRUE(staging) << error;
  const std::string setup(100000, 'S');
  std::unique_ptr<StagedSetup> staged = staging->Stage(
      kVersion, setup.size(), DigestOf(setup), Serving(setup, 4096), &error);
  ASSERT_TRUE(staged) << error;
  EXPECT_EQ(staged->path(), Folder() + L"\\setup-1.0.7.0.exe");
  EXPECT_EQ(Names(Folder()), std::vector<std::wstring>{L"setup-1.0.7.0.exe"});
  EXPECT_TRUE(ReadAll(staged->path()) == setup);
  EXPECT_TRUE(HoldsOnly(Folder(), *staged, &error)) << error;

  // Held: no one writes to it, replaces or removes it.
  ScopedFileHandle writer(
      ::CreateFileW(staged->path().c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer.IsValid());
  EXPECT_FALSE(::DeleteFileW(staged->path().c_str()));
  const std::wstring elsewhere = Folder() + L"\\moved.exe";
  EXPECT_FALSE(::MoveFileW(staged->path().c_str(), elsewhere.c_str()));

  // Something planted beside it is seen before the setup program starts.
  WriteFile(Folder() + L"\\version.dll", "planted");
  EXPECT_FALSE(HoldsOnly(Folder(), *staged, &error));
  EXPECT_THAT(error, HasSubstr("version.dll"));
  ::DeleteFileW((Folder() + L"\\version.dll").c_str());

  const std::wstring path = staged->path();
  staged.reset();
  writer.Reset(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(writer.IsValid());
}

TEST_F(StagingFolderTest, RefusedDownloadsLeaveNothing) {
  const std::string setup(5000, 'S');
  std::string other = setup;
  other[4000] = 'X';
  struct Case {
    const char* name;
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
         receiver(reinterpret_cast<const uint8_t*>("SSS"), 3);
         *error = "the server answered 500";
         return false;
       },
       "the server answered 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::unique_ptr<StagingFolder> staging = StagingFolder::Open(&error);
    ASSERT_TRUE(staging) << error;
    EXPECT_FALSE(
        staging->Stage(kVersion, c.size, DigestOf(setup), c.download, &error));
    EXPECT_THAT(error, HasSubstr(c.reason));
    EXPECT_EQ(Names(Folder()), std::vector<std::wstring>{});
  }
}

TEST_F(StagingFolderTest, RemovesItsOwnLeftoversAndRefusesAnythingElse) {
  std::string error;
  ASSERT_TRUE(StagingFolder::Open(&error)) << error;
  WriteFile(Folder() + L"\\setup-1.0.6.0.exe", "older");
  WriteFile(Folder() + L"\\setup-1.0.7.0.exe.partial", "interrupted");
  ASSERT_TRUE(StagingFolder::Open(&error)) << error;
  EXPECT_EQ(Names(Folder()), std::vector<std::wstring>{});

  for (const wchar_t* planted :
       {L"version.dll", L"setup-1.0.7.exe", L"setup-1.0.7.0.exe.txt",
        L"Setup-1.0.7.0.exe"}) {
    SCOPED_TRACE(Narrow(planted));
    WriteFile(Folder() + L"\\setup-1.0.6.0.exe", "older");
    WriteFile(Folder() + L"\\" + planted, "planted");
    EXPECT_FALSE(StagingFolder::Open(&error));
    EXPECT_THAT(error, HasSubstr(Narrow(planted) +
                                 ", which the updater did not put there"));
    // Nothing is removed from a folder that holds what is not ours.
    EXPECT_EQ(Names(Folder()).size(), 2u);
    ::DeleteFileW((Folder() + L"\\" + planted).c_str());
  }
  ASSERT_TRUE(
      ::CreateDirectoryW((Folder() + L"\\setup-1.0.8.0.exe").c_str(), nullptr));
  EXPECT_FALSE(StagingFolder::Open(&error));
  EXPECT_THAT(error, HasSubstr("setup-1.0.8.0.exe, which the updater did not"));
}

TEST_F(StagingFolderTest, AFileWhereTheFolderBelongsIsRefused) {
  std::string error;
  ASSERT_TRUE(StagingFolder::Open(&error)) << error;
  ASSERT_TRUE(::RemoveDirectoryW(Folder().c_str()));
  WriteFile(Folder(), "not a folder");
  EXPECT_FALSE(StagingFolder::Open(&error));
  EXPECT_THAT(error, HasSubstr("is not a folder of its own"));
  ASSERT_TRUE(::DeleteFileW(Folder().c_str()));
}

TEST_F(StagingFolderTest, AHeldSetupProgramStarts) {
  // The program beside this test, in place of a setup program.
  std::vector<wchar_t> self(MAX_PATH);
  ::GetModuleFileNameW(nullptr, self.data(), MAX_PATH);
  std::wstring program(self.data());
  program = program.substr(0, program.rfind(L'\\')) +
            L"\\orvella_update_exit_seven.exe";
  const std::string bytes = ReadAll(program);
  ASSERT_FALSE(bytes.empty());
  std::string error;
  std::unique_ptr<StagingFolder> staging = StagingFolder::Open(&error);
  ASSERT_TRUE(staging) << error;
  std::unique_ptr<StagedSetup> staged = staging->Stage(
      kVersion, bytes.size(), DigestOf(bytes), Serving(bytes, 65536), &error);
  ASSERT_TRUE(staged) << error;

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + staged->path() + L"\"";
  ASSERT_TRUE(::CreateProcessW(staged->path().c_str(), command.data(), nullptr,
                               nullptr, FALSE, 0, nullptr,
                               staged->folder().c_str(), &startup, &process))
      << ::GetLastError();
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  EXPECT_EQ(code, 7u);
}

}  // namespace
}  // namespace orvella::update
