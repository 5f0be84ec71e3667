/*
 * Takes a download through a folder that only the user may access. Open makes or secures the
 * folder, refuses foreign contents and clears earlier files; Stage writes a partial file, reopens
 * it against writers, then measures and renames it through that one handle. The handle passes on
 * to HeldSetup, which keeps writers out until it is destroyed. The updater's files are recognised
 * by name alone, so FileName and IsOwnFileName have to agree. RemoveEarlierStagingFolder applies
 * the same name rule to the older location.
 */
#include "update/staging_folder.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "update/internal/system_apis_win.h"
#include "util/app_local_data_folder_win.h"
#include "util/extended_length_path_win.h"
#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace orvella::update {
namespace {

using internal::AdvapiApi;

// If one of these spellings changes, files left by an earlier run count as foreign and Open
// refuses the folder.
constexpr wchar_t kPrefix[] = L"setup-";
constexpr wchar_t kSuffix[] = L".exe";
constexpr wchar_t kPartialSuffix[] = L".exe.partial";
constexpr DWORD kReadBlock = 64 * 1024;
// The folder that builds before the app's own folder used, for every app.
constexpr wchar_t kEarlierAppFolderName[] = L"orvella";

// For the memory that the SID and descriptor conversions allocate, which their caller has to
// release with LocalFree.
struct LocalMemoryTraits {
  using Handle = void*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { ::LocalFree(handle); }
};
using ScopedLocalMemory = ScopedHandle<LocalMemoryTraits>;

std::string Utf8(const std::wstring& text) {
  return firebase::NativeToUtf8(text.c_str(), static_cast<int>(text.size()));
}

std::string SystemError(const std::string& what) {
  return what + " failed (error " + std::to_string(::GetLastError()) + ")";
}

std::wstring FileName(const AppVersion& version, const wchar_t* suffix) {
  return kPrefix + firebase::Utf8ToNative(FormatAppVersion(version)) + suffix;
}

// True for the names the updater writes: "setup-V.exe" and
// "setup-V.exe.partial" for a version V.
bool IsOwnFileName(const std::wstring& name) {
  const size_t prefix = wcslen(kPrefix);
  if (name.compare(0, prefix, kPrefix) != 0) return false;
  for (const wchar_t* suffix : {kSuffix, kPartialSuffix}) {
    const size_t length = wcslen(suffix);
    if (name.size() > prefix + length &&
        name.compare(name.size() - length, length, suffix) == 0) {
      const std::wstring version =
          name.substr(prefix, name.size() - prefix - length);
      if (ParseAppVersion(Utf8(version))) return true;
    }
  }
  return false;
}

// Every entry of |folder| but "." and "..": {name, is a folder}.
std::vector<std::pair<std::wstring, bool>> Entries(const std::wstring& folder) {
  std::vector<std::pair<std::wstring, bool>> entries;
  WIN32_FIND_DATAW found;
  ScopedFindHandle listing(
      ::FindFirstFileW(ExtendedLengthPath(folder + L"\\*").c_str(), &found));
  if (!listing.IsValid()) return entries;
  // FindFirstFileW has already filled |found| with the first entry, so the body runs before the
  // next one is asked for.
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.emplace_back(
        name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (::FindNextFileW(listing.Get(), &found));
  return entries;
}

// "D:P(A;OICI;FA;;;SID)": full access for the user's own SID alone, not
// inherited from the parent, and inherited by what the folder holds.
std::wstring UserOnlyDescriptor(const AdvapiApi& api, std::string* error) {
  HANDLE token_handle = nullptr;
  if (!api.OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY,
                            &token_handle)) {
    *error = SystemError("reading the user's token");
    return std::wstring();
  }
  ScopedKernelHandle token(token_handle);
  DWORD size = 0;
  // This call is expected to fail: it only tells how many bytes the user record and the SID behind
  // it take.
  api.GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> user(size);
  wchar_t* sid_text = nullptr;
  if (size == 0 ||
      !api.GetTokenInformation(token.Get(), TokenUser, user.data(), size,
                               &size) ||
      !api.ConvertSidToStringSid(
          reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid_text)) {
    *error = SystemError("reading the user's SID");
    return std::wstring();
  }
  // Frees the SID's text on return, after the descriptor string has been built from it.
  ScopedLocalMemory sid_memory(sid_text);
  return std::wstring(L"D:P(A;OICI;FA;;;") + sid_text + L")";
}

bool MakeUserOnly(const std::wstring& folder, std::string* error) {
  const AdvapiApi* api = AdvapiApi::Get();
  if (api == nullptr) {
    *error = "the system's security functions (advapi32.dll) are missing";
    return false;
  }
  const std::wstring descriptor_text = UserOnlyDescriptor(*api, error);
  if (descriptor_text.empty()) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!api->ConvertStringSecurityDescriptorToSecurityDescriptor(
          descriptor_text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    *error = SystemError("making the access list");
    return false;
  }
  ScopedLocalMemory descriptor_memory(descriptor);
  // With the descriptor passed at creation, a new folder never exists with the access list it
  // would inherit from its parent.
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  const std::wstring extended = ExtendedLengthPath(folder);
  // CreateDirectoryW applies |attributes| only to a folder it makes; one that exists gets its
  // access list further down.
  if (!::CreateDirectoryW(extended.c_str(), &attributes) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = SystemError("making " + Utf8(folder));
    return false;
  }
  // "Already exists" can also mean a file or a link. This is checked before the access list is
  // applied, so that neither is taken for the staging folder.
  const DWORD found = ::GetFileAttributesW(extended.c_str());
  if (found == INVALID_FILE_ATTRIBUTES ||
      (found & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *error = Utf8(folder) + " is not a folder of its own (a file or a link)";
    return false;
  }
  // The PROTECTED flag keeps the parent's entries from being inherited into this folder.
  if (!api->SetFileSecurity(
          extended.c_str(),
          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
          descriptor)) {
    *error = SystemError("securing " + Utf8(folder));
    return false;
  }
  return true;
}

// The open |file_| is what protects the setup program: Stage opened it sharing reads only, so
// others can read it, but opening it for writing or deleting fails until this object is destroyed.
class HeldSetup final : public StagedSetup {
 public:
  HeldSetup(AppVersion version, std::wstring folder, std::wstring path,
            ScopedFileHandle file)
      : version_(version),
        folder_(std::move(folder)),
        path_(std::move(path)),
        file_(std::move(file)) {}

  const AppVersion& version() const override { return version_; }
  const std::wstring& path() const override { return path_; }
  const std::wstring& folder() const override { return folder_; }

 private:
  AppVersion version_;
  std::wstring folder_;
  std::wstring path_;
  ScopedFileHandle file_;
};

// The size and SHA-256 of what |file| holds, read through it.
bool Measure(HANDLE file, uint64_t* size, Sha256Digest* digest) {
  // Reads from the handle's current position, which covers the whole file because Stage passes a
  // handle it has just opened.
  std::unique_ptr<Sha256> sha256 = Sha256::Make();
  if (sha256 == nullptr) return false;
  std::vector<uint8_t> block(kReadBlock);
  *size = 0;
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, block.data(), kReadBlock, &read, nullptr)) {
      return false;
    }
    if (read == 0) break;
    sha256->Update(block.data(), read);
    *size += read;
  }
  *digest = sha256->Finish();
  // True says only that the file was read to its end; a failure inside the hash shows up as an
  // all-zero digest, which Stage compares like any other.
  return true;
}

// Renames through the open handle and not by path, so the file that gets the final name is the one
// that was measured. |file| needs DELETE access, and |target| must be a full path, as
// RootDirectory is null.
bool RenameHeld(HANDLE file, const std::wstring& target) {
  // The struct ends in a one-character name array and the text runs on into the extra bytes: 40
  // characters add 80. FileNameLength counts bytes, without a terminator.
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) +
                              target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.data(), target.size() * sizeof(wchar_t));
  return ::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

class Folder final : public StagingFolder {
 public:
  explicit Folder(std::wstring path) : path_(std::move(path)) {}

  std::unique_ptr<StagedSetup> Stage(const AppVersion& version, uint64_t size,
                                     const Sha256Digest& sha256,
                                     const Download& download,
                                     std::string* error) override;
  const std::wstring& path() const override { return path_; }

 private:
  bool Write(const std::wstring& partial, uint64_t size,
             const Download& download, std::string* error);

  std::wstring path_;
};

// Creates the partial file afresh and fills it through the receiver that |download| calls. The
// file is closed on return, which Stage relies on to open it again; removing it after a failure is
// also left to Stage.
bool Folder::Write(const std::wstring& partial, uint64_t size,
                   const Download& download, std::string* error) {
  ScopedFileHandle file(::CreateFileW(ExtendedLengthPath(partial).c_str(),
                                      GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) {
    *error = SystemError("writing " + Utf8(partial));
    return false;
  }
  uint64_t written = 0;
  // Kept apart from |*error|, which |download| may fill as well: when the receiver ended the
  // download, its own reason is the one reported.
  std::string write_error;
  const Receiver receiver = [&](const uint8_t* data, size_t length) {
    // Checked before writing: with a |size| of 100 and 90 bytes written, a block of 20 is refused
    // whole. A download that ends too early is caught by the size check in Stage.
    if (written + length > size) {
      write_error = "the download is longer than the feed's " +
                    std::to_string(size) + " bytes";
      return false;
    }
    DWORD done = 0;
    if (!::WriteFile(file.Get(), data, static_cast<DWORD>(length), &done,
                     nullptr) ||
        done != length) {
      write_error = SystemError("writing " + Utf8(partial));
      return false;
    }
    written += length;
    return true;
  };
  if (!download(receiver, error)) {
    if (!write_error.empty()) *error = write_error;
    return false;
  }
  return true;
}

std::unique_ptr<StagedSetup> Folder::Stage(const AppVersion& version,
                                           uint64_t size,
                                           const Sha256Digest& sha256,
                                           const Download& download,
                                           std::string* error) {
  const std::wstring partial =
      path_ + L"\\" + FileName(version, kPartialSuffix);
  const std::wstring target = path_ + L"\\" + FileName(version, kSuffix);
  if (!Write(partial, size, download, error)) {
    ::DeleteFileW(ExtendedLengthPath(partial).c_str());
    return nullptr;
  }
  // From here until the setup program has started, nobody writes to it.
  ScopedFileHandle held(::CreateFileW(
      ExtendedLengthPath(partial).c_str(), GENERIC_READ | DELETE,
      FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Taken from what the file holds now and not from what Write counted, because the file was
  // closed in between.
  uint64_t found_size = 0;
  Sha256Digest found{};
  // The rename comes last, so the final name goes only to a file whose size and digest both
  // matched.
  if (!held.IsValid() || !Measure(held.Get(), &found_size, &found)) {
    *error = SystemError("reading " + Utf8(partial));
  } else if (found_size != size) {
    *error = "the download has " + std::to_string(found_size) +
             " bytes, the feed says " + std::to_string(size);
  } else if (found != sha256) {
    *error = "the download's SHA-256 differs from the feed's";
  } else if (!RenameHeld(held.Get(), ExtendedLengthPath(target))) {
    *error = SystemError("renaming " + Utf8(partial));
  } else {
    // Moving |held| passes the handle on without closing it, which leaves no gap in which the file
    // could be changed.
    return std::make_unique<HeldSetup>(version, path_, target, std::move(held));
  }
  // Closed first, because this handle does not share deletion and DeleteFileW would fail while it
  // is open.
  held.Reset();
  ::DeleteFileW(ExtendedLengthPath(partial).c_str());
  return nullptr;
}

}  // namespace

std::unique_ptr<StagingFolder> StagingFolder::Open(
    const std::wstring& app_folder, std::string* error) {
  std::wstring folder = app_folder + L"\\" + kStagingFolderName;
  if (!MakeUserOnly(folder, error)) return nullptr;
  const auto entries = Entries(folder);
  // All names are checked before the first deletion, so one foreign entry leaves the folder's
  // contents untouched.
  for (const auto& [name, is_folder] : entries) {
    if (is_folder || !IsOwnFileName(name)) {
      *error = Utf8(folder) + " holds " + Utf8(name) +
               ", which the updater did not put there; nothing is staged "
               "until it is removed";
      return nullptr;
    }
  }
  for (const auto& entry : entries) {
    ::DeleteFileW(ExtendedLengthPath(folder + L"\\" + entry.first).c_str());
  }
  return std::make_unique<Folder>(std::move(folder));
}

bool HoldsOnly(const std::wstring& folder, const StagedSetup& staged,
               std::string* error) {
  // The part after the last backslash, compared exactly, case included. A folder of that name
  // counts as something else too.
  const std::wstring expected =
      staged.path().substr(staged.path().rfind(L'\\') + 1);
  for (const auto& entry : Entries(folder)) {
    if (entry.first != expected || entry.second) {
      *error = Utf8(folder) + " holds " + Utf8(entry.first) +
               " beside the setup program";
      return false;
    }
  }
  return true;
}

EarlierStagingFolder RemoveEarlierStagingFolder(const std::wstring& app_id,
                                                std::string* detail) {
  // Compared without regard to case, as Windows file names are; otherwise an app id "Orvella"
  // would have its own current folder treated as the earlier one.
  if (_wcsicmp(app_id.c_str(), kEarlierAppFolderName) == 0) {
    return EarlierStagingFolder::kNone;
  }
  const std::wstring parent = AppLocalDataFolder(kEarlierAppFolderName, detail);
  if (parent.empty()) return EarlierStagingFolder::kNone;
  const std::wstring folder = parent + L"\\" + kStagingFolderName;
  const DWORD parent_found =
      ::GetFileAttributesW(ExtendedLengthPath(parent).c_str());
  const DWORD found = ::GetFileAttributesW(ExtendedLengthPath(folder).c_str());
  if (parent_found == INVALID_FILE_ATTRIBUTES ||
      found == INVALID_FILE_ATTRIBUTES) {
    return EarlierStagingFolder::kNone;
  }
  // The parent is checked for a link as well, since a linked parent would lead the deletions below
  // to another place.
  if ((parent_found & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (found & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *detail = Utf8(folder) + " is not a folder of its own (a file or a link)";
    return EarlierStagingFolder::kKept;
  }
  const auto entries = Entries(folder);
  for (const auto& [name, is_folder] : entries) {
    if (is_folder || !IsOwnFileName(name)) {
      *detail = Utf8(folder) + " holds " + Utf8(name) +
                ", which the updater did not put there";
      return EarlierStagingFolder::kKept;
    }
  }
  for (const auto& entry : entries) {
    // Stops at the first file that cannot be removed, such as one held open elsewhere. Those
    // deleted before it are gone, though the result is kKept.
    if (!::DeleteFileW(
            ExtendedLengthPath(folder + L"\\" + entry.first).c_str())) {
      *detail = SystemError("removing " + Utf8(folder + L"\\" + entry.first));
      return EarlierStagingFolder::kKept;
    }
  }
  // RemoveDirectoryW takes only an empty folder, so a file added since the listing makes this fail
  // and is not lost.
  if (!::RemoveDirectoryW(ExtendedLengthPath(folder).c_str())) {
    *detail = SystemError("removing " + Utf8(folder));
    return EarlierStagingFolder::kKept;
  }
  *detail = Utf8(folder);
  return EarlierStagingFolder::kRemoved;
}

}  // namespace orvella::update
