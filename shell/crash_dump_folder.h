// The crashes folder: where the host's crash dumps go (the local application
// data folder's "orvella\crashes"), the names they get and how many of them
// stay.
#ifndef ORVELLA_SHELL_CRASH_DUMP_FOLDER_H_
#define ORVELLA_SHELL_CRASH_DUMP_FOLDER_H_

#include <windows.h>

#include <cstddef>
#include <string>

// The folder's path below the local application data folder.
inline constexpr char kCrashDumpFolder[] = "orvella/crashes";
// How many dumps the folder keeps, the newest ones.
inline constexpr size_t kCrashDumpsKept = 10;

// The crashes folder of the user (backslashes only), created when missing;
// empty with a message in |*error| when it cannot be found or made. Any
// thread.
std::wstring MakeCrashDumpFolder(std::string* error);

// The file name of a dump written at |utc| by process |process_id|:
// "orvella-YYYYMMDD-HHMMSS-mmm-PID.dmp", so names sort by time.
std::wstring CrashDumpFileName(const SYSTEMTIME& utc, DWORD process_id);

// Removes the oldest dumps ("*.dmp", by last write time, then name) in
// |folder| until |keep| remain, and dumps left half-written ("*.dmp.partial")
// by a run that gave up more than an hour ago. A file that cannot be removed
// stays. Any thread.
void KeepNewestCrashDumps(const std::wstring& folder, size_t keep);

#endif  // ORVELLA_SHELL_CRASH_DUMP_FOLDER_H_
