/*
 * Prepares the folder for crash dumps, names each dump after its UTC time and process id, and
 * prunes old ones. Pruning lists the folder's files with their last write times, deletes partial
 * dumps older than an hour, then sorts the finished dumps newest first and deletes those past the
 * limit. The functions share no state; the folder path and the file suffixes are what tie them
 * together.
 */
#include "shell/crash_dump_folder.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <vector>

#include "util/app_data_dir.h"
#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace {

constexpr wchar_t kDumpSuffix[] = L".dmp";
constexpr wchar_t kPartialSuffix[] = L".dmp.partial";
// FILETIME counts 100-nanosecond ticks.
constexpr uint64_t kTicksPerHour = 36000000000ull;

struct DumpFile {
  uint64_t written;  // last write time, FILETIME ticks
  std::wstring name;
};

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) |
         time.dwLowDateTime;
}

bool EndsWith(const std::wstring& text, const wchar_t* suffix) {
  const size_t length = wcslen(suffix);
  // The strict comparison rejects a name that is nothing but the suffix, and keeps the subtraction
  // below from wrapping.
  return text.size() > length &&
         text.compare(text.size() - length, length, suffix) == 0;
}

// The files of |folder|, directories left out.
std::vector<DumpFile> FilesIn(const std::wstring& folder) {
  std::vector<DumpFile> files;
  WIN32_FIND_DATAW found;
  orvella::ScopedFindHandle listing(
      ::FindFirstFileW((folder + L"\\*").c_str(), &found));
  // A folder that cannot be listed gives an empty list, so pruning then does nothing.
  if (!listing.IsValid()) return files;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      files.push_back({Ticks(found.ftLastWriteTime), found.cFileName});
    }
  } while (::FindNextFileW(listing.Get(), &found));
  return files;
}

uint64_t Now() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return Ticks(now);
}

// The digits are a minimum width: 7 with two digits gives 07, while a longer number is written in
// full.
void AppendNumber(std::wstring* text, unsigned value, int digits) {
  wchar_t buffer[16];
  swprintf(buffer, 16, L"%0*u", digits, value);
  *text += buffer;
}

}  // namespace

std::wstring MakeCrashDumpFolder(std::string* error) {
  const std::string folder =
      firebase::AppDataDir(kCrashDumpFolder, true, error);
  if (folder.empty()) return std::wstring();
  std::wstring native = firebase::Utf8ToNative(folder, error);
  std::replace(native.begin(), native.end(), L'/', L'\\');
  return native;
}

// Zero padding makes names sort by time: 5 March 2024, 07:08:09.045, process 1234 gives
// orvella-20240305-070809-045-1234.dmp.
std::wstring CrashDumpFileName(const SYSTEMTIME& utc, DWORD process_id) {
  std::wstring name = L"orvella-";
  AppendNumber(&name, utc.wYear, 4);
  AppendNumber(&name, utc.wMonth, 2);
  AppendNumber(&name, utc.wDay, 2);
  name += L'-';
  AppendNumber(&name, utc.wHour, 2);
  AppendNumber(&name, utc.wMinute, 2);
  AppendNumber(&name, utc.wSecond, 2);
  name += L'-';
  AppendNumber(&name, utc.wMilliseconds, 3);
  name += L'-';
  AppendNumber(&name, process_id, 1);
  return name + kDumpSuffix;
}

void KeepNewestCrashDumps(const std::wstring& folder, size_t keep) {
  std::vector<DumpFile> dumps;
  const uint64_t an_hour_ago = Now() - kTicksPerHour;
  for (DumpFile& file : FilesIn(folder)) {
    if (EndsWith(file.name, kDumpSuffix)) {
      dumps.push_back(std::move(file));
    } else if (EndsWith(file.name, kPartialSuffix) &&
               file.written < an_hour_ago) {
      ::DeleteFileW((folder + L"\\" + file.name).c_str());
    }
  }
  if (dumps.size() <= keep) return;
  std::sort(
      dumps.begin(), dumps.end(), [](const DumpFile& a, const DumpFile& b) {
        // Equal write times fall back to the name, whose larger timestamp counts as newer.
        return a.written != b.written ? a.written > b.written : a.name > b.name;
      });
  for (size_t i = keep; i < dumps.size(); ++i) {
    ::DeleteFileW((folder + L"\\" + dumps[i].name).c_str());
  }
}
