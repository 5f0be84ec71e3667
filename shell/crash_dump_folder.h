// The crashes folder of one app: where its crash dumps go (the local
// application data folder's "APP_ID\crashes"), the names they get, the
// order in which they were written and how many of them stay.
#ifndef ORVELLA_SHELL_CRASH_DUMP_FOLDER_H_
#define ORVELLA_SHELL_CRASH_DUMP_FOLDER_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/extended_length_path_win.h"

// How many dumps the folder keeps: the last ones written.
inline constexpr size_t kCrashDumpsKept = 10;

// The crashes folder of the app |app_id|: "crashes" in the app's own local
// data folder (util/app_local_data_folder_win.h), backslashes only; nothing
// is made or checked. Empty with a message in |*error| when that folder
// cannot be found. Any thread. (In the crash handler's library, not the
// crash watcher's.)
std::wstring CrashDumpFolderPath(const std::wstring& app_id,
                                 std::string* error);

// The folder's files are reached through their extended-length paths.
using orvella::ExtendedLengthPath;

// Makes |folder| and each missing folder above it; false with a message
// naming the folder (backslashes only) in |*error| when one cannot be made.
bool MakeCrashDumpFolder(const std::wstring& folder, std::string* error);

// The parts of a dump's name. Dumps are named
// "APP_ID-SEQUENCE-YYYYMMDD-HHMMSS-mmm-PID.dmp" (UTC; SEQUENCE at least six
// digits): the sequence number orders them by when they were written, and
// sorts the names in that order, whatever the clock said.
struct CrashDumpName {
  uint64_t sequence = 0;
  SYSTEMTIME utc = {};
  DWORD process_id = 0;
};

std::wstring CrashDumpFileName(const std::wstring& app_id,
                               const CrashDumpName& name);

// The sequence number of |file_name| when it is the name of one of
// |app_id|'s dumps (".dmp"), else nullopt: files of any other name (another
// app's dumps, a dump a user put there) are not the handler's.
std::optional<uint64_t> CrashDumpSequence(const std::wstring& app_id,
                                          const std::wstring& file_name);

// The sequence number for the next dump in |folder|: one more than the
// highest of |app_id|'s dumps there, 1 in a folder without any.
uint64_t NextCrashDumpSequence(const std::wstring& folder,
                               const std::wstring& app_id);

// Removes |app_id|'s dumps left half-written in |folder| (their names and
// ".partial"); a file another process still writes stays, as it is open.
void RemovePartialCrashDumps(const std::wstring& folder,
                             const std::wstring& app_id);

// Removes |app_id|'s oldest dumps in |folder|, by sequence number (then
// name), until |keep| remain; |just_written| (a file name) is never
// removed. Other files stay. A file that cannot be removed stays. Any
// thread.
void KeepLastCrashDumps(const std::wstring& folder, const std::wstring& app_id,
                        const std::wstring& just_written, size_t keep);

#endif  // ORVELLA_SHELL_CRASH_DUMP_FOLDER_H_
