// StagingFolder: where the updater keeps a downloaded setup program until
// the app closes: "updates" in the app's own local data folder
// (%LOCALAPPDATA%\APP_ID\updates), a folder that the user alone may read and
// write, holding nothing but the updater's own download.
#ifndef ORVELLA_UPDATE_STAGING_FOLDER_H_
#define ORVELLA_UPDATE_STAGING_FOLDER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "update/app_version.h"
#include "update/sha256.h"

namespace orvella::update {

// The folder's name in the app's own local data folder.
inline constexpr wchar_t kStagingFolderName[] = L"updates";

// A checked setup program in the staging folder, held open from its check
// until it is destroyed: nobody can write to it (nor replace it) meanwhile.
// Made by StagingFolder::Stage; destroyed on any thread.
class StagedSetup {
 public:
  virtual ~StagedSetup() = default;
  virtual const AppVersion& version() const = 0;
  // The full path, backslashes only.
  virtual const std::wstring& path() const = 0;
  virtual const std::wstring& folder() const = 0;
};

// One thread at a time.
class StagingFolder {
 public:
  // Receives the download's bytes; returns false to end it.
  using Receiver = std::function<bool(const uint8_t* data, size_t size)>;
  // Runs the download, handing each block to the receiver; true when the
  // whole of it arrived.
  using Download =
      std::function<bool(const Receiver& receiver, std::string* error)>;

  // Makes the folder in |app_folder| (the app's own local data folder,
  // backslashes only, made already), or takes the one there, with an
  // access list that gives the user alone access (applied again to a folder
  // that exists) and removes the files the updater left there before
  // (earlier versions, partial downloads). Null, with a sentence in
  // |*error|, when the folder cannot be made or secured, is a link to
  // elsewhere, or holds anything the updater does not write (a file planted
  // beside its downloads): the updater then stages nothing until that is
  // removed. Paths of any length.
  static std::unique_ptr<StagingFolder> Open(const std::wstring& app_folder,
                                             std::string* error);
  virtual ~StagingFolder() = default;

  // Downloads |version|'s setup program into a partial file, checks its
  // size and SHA-256 against |size| and |sha256| while holding it against
  // writes, and renames it into place. A failed or refused download leaves
  // no file. Null with a sentence in |*error| on failure.
  virtual std::unique_ptr<StagedSetup> Stage(const AppVersion& version,
                                             uint64_t size,
                                             const Sha256Digest& sha256,
                                             const Download& download,
                                             std::string* error) = 0;

  virtual const std::wstring& path() const = 0;
};

// True when |folder| holds |staged| and nothing else, checked just before
// the setup program starts there; false with a sentence in |*error|.
bool HoldsOnly(const std::wstring& folder, const StagedSetup& staged,
               std::string* error);

// What became of the staging folder that builds before the app's own folder
// used: "orvella\updates" in the local application data folder, under one
// name for every app built from this project.
enum class EarlierStagingFolder {
  kNone,     // there is none
  kRemoved,  // it held the updater's own files alone; removed with them
  kKept,     // it holds what the updater did not write, or is no folder of
             // its own (a file, a link), or could not be removed whole
};

// Removes that folder and its files when it is clearly the updater's: a
// folder (no link), holding only files of the names the updater writes
// (which only ever held a download, made again when needed). Anything else
// stays: such a folder whole, a file another process holds open, and the
// folder "orvella" with whatever else it holds (the earlier state file
// among them, which only said which version failed to install). |*detail|
// says what was found (a path, a name or a system error). Nothing is done
// for an app whose id is "orvella", whose own folder that is. Any thread.
EarlierStagingFolder RemoveEarlierStagingFolder(const std::wstring& app_id,
                                                std::string* detail);

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_STAGING_FOLDER_H_
