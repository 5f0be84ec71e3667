/*
 * Builds and parses crash dump names, and uses the parsed sequence numbers to decide which files
 * in the folder belong to an app and which are oldest. CrashDumpSequence is the gate for the other
 * functions: numbering, removing partial files and trimming act only on names it accepts. It must
 * therefore accept what CrashDumpFileName produces, and the two have to change together. No state
 * is kept between calls; the folder is listed afresh each time, and one that cannot be listed
 * counts as empty.
 */
#include "shell/crash_dump_folder.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace {

constexpr wchar_t kDumpSuffix[] = L".dmp";
constexpr wchar_t kPartialSuffix[] = L".partial";
constexpr size_t kSequenceDigits = 6;

std::string Utf8(const std::wstring& text) {
  return firebase::NativeToUtf8(text.c_str(), static_cast<int>(text.size()));
}

// The size check comes first because the subtraction would wrap for a text shorter than the
// suffix.
bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A range running past the end gives false, so the parser can probe at any position without
// checking the length first.
bool AllDigits(const std::wstring& text, size_t from, size_t count) {
  if (from + count > text.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
  }
  return true;
}

// The names of the files (not folders) in |folder|.
std::vector<std::wstring> FileNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  orvella::ScopedFindHandle listing(
      ::FindFirstFileW(ExtendedLengthPath(folder + L"\\*").c_str(), &found));
  if (!listing.IsValid()) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      names.push_back(found.cFileName);
    }
  } while (::FindNextFileW(listing.Get(), &found));
  return names;
}

void Remove(const std::wstring& folder, const std::wstring& name) {
  ::DeleteFileW(ExtendedLengthPath(folder + L"\\" + name).c_str());
}

// |digits| is a minimum width: 42 with 6 becomes "000042", while 123456789 stays whole. The
// largest 64-bit value has 20 digits, well within the buffer.
void AppendNumber(std::wstring* text, unsigned long long value, int digits) {
  wchar_t buffer[32];
  swprintf(buffer, 32, L"%0*llu", digits, value);
  *text += buffer;
}

struct Dump {
  uint64_t sequence;
  std::wstring name;
};

}  // namespace

bool MakeCrashDumpFolder(const std::wstring& folder, std::string* error) {
  // Each folder from the first missing one down: the parents first.
  std::vector<std::wstring> missing;
  std::wstring path = folder;
  // Walks up until something exists. With only C:\a present, C:\a\b\c collects C:\a\b\c and then
  // C:\a\b. A backslash at index 2 is the one after the drive letter, so the walk stops before the
  // drive's root.
  while (::GetFileAttributesW(ExtendedLengthPath(path).c_str()) ==
         INVALID_FILE_ATTRIBUTES) {
    missing.push_back(path);
    const size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < 3) break;
    path.resize(slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A folder made by another process since the check above is as good as one made here.
    if (!::CreateDirectoryW(ExtendedLengthPath(*it).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      *error = "cannot make the folder " + Utf8(*it) + " (error " +
               std::to_string(::GetLastError()) + ")";
      return false;
    }
  }
  // The walk only asked whether the path exists, which a plain file satisfies too, so the result
  // is checked to be a folder.
  const DWORD attributes =
      ::GetFileAttributesW(ExtendedLengthPath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *error = "cannot make the folder " + Utf8(folder) +
             ": a file of that name is in the way";
    return false;
  }
  return true;
}

std::wstring CrashDumpFileName(const std::wstring& app_id,
                               const CrashDumpName& name) {
  std::wstring text = app_id + L"-";
  AppendNumber(&text, name.sequence, kSequenceDigits);
  text += L'-';
  AppendNumber(&text, name.utc.wYear, 4);
  AppendNumber(&text, name.utc.wMonth, 2);
  AppendNumber(&text, name.utc.wDay, 2);
  text += L'-';
  AppendNumber(&text, name.utc.wHour, 2);
  AppendNumber(&text, name.utc.wMinute, 2);
  AppendNumber(&text, name.utc.wSecond, 2);
  text += L'-';
  AppendNumber(&text, name.utc.wMilliseconds, 3);
  text += L'-';
  // Width 1 means no padding; the process id is the one part whose length varies freely.
  AppendNumber(&text, name.process_id, 1);
  return text + kDumpSuffix;
}

std::optional<uint64_t> CrashDumpSequence(const std::wstring& app_id,
                                          const std::wstring& file_name) {
  // APP_ID-SEQUENCE-YYYYMMDD-HHMMSS-mmm-PID.dmp
  const std::wstring prefix = app_id + L"-";
  if (file_name.size() <= prefix.size() ||
      file_name.compare(0, prefix.size(), prefix) != 0 ||
      !EndsWith(file_name, kDumpSuffix)) {
    return std::nullopt;
  }
  size_t at = prefix.size();
  size_t digits = 0;
  while (AllDigits(file_name, at + digits, 1)) ++digits;
  // At most 19 digits, so that the number fits.
  if (digits < kSequenceDigits || digits > 19) return std::nullopt;
  // The conversion stops at the first character that is not a digit; the checks below reject the
  // name unless that is the expected dash.
  const uint64_t sequence = std::wcstoull(&file_name[at], nullptr, 10);
  at += digits;
  // -YYYYMMDD-HHMMSS-mmm-
  for (size_t count : {8, 6, 3}) {
    // For "app-000001-20261216-001502-007-4242.dmp", |at| starts here at 10 and moves to 19, 26
    // and 30, each time the next dash.
    if (at >= file_name.size() || file_name[at] != L'-' ||
        !AllDigits(file_name, at + 1, count)) {
      return std::nullopt;
    }
    at += 1 + count;
  }
  if (at >= file_name.size() || file_name[at] != L'-') return std::nullopt;
  // What lies between the last dash and ".dmp": 39 - 31 - 4 = 4 digits in the example above. It
  // cannot wrap, because the name ends in ".dmp" and the dash at |at| must come before that. Ten
  // digits are enough for the largest DWORD, 4294967295.
  const size_t pid_digits =
      file_name.size() - (at + 1) - (sizeof(kDumpSuffix) / sizeof(wchar_t) - 1);
  if (pid_digits == 0 || pid_digits > 10 ||
      !AllDigits(file_name, at + 1, pid_digits)) {
    return std::nullopt;
  }
  return sequence;
}

uint64_t NextCrashDumpSequence(const std::wstring& folder,
                               const std::wstring& app_id) {
  uint64_t highest = 0;
  for (const std::wstring& name : FileNames(folder)) {
    if (std::optional<uint64_t> sequence = CrashDumpSequence(app_id, name)) {
      highest = std::max(highest, *sequence);
    }
  }
  // Gaps left by removed dumps are not filled, since a reused lower number would make a new dump
  // look old.
  return highest + 1;
}

void RemovePartialCrashDumps(const std::wstring& folder,
                             const std::wstring& app_id) {
  const std::wstring suffix = kPartialSuffix;
  for (const std::wstring& name : FileNames(folder)) {
    // The name without ".partial" must itself be a dump name of this app, so "download.partial" is
    // left alone.
    if (EndsWith(name, suffix) &&
        CrashDumpSequence(app_id,
                          name.substr(0, name.size() - suffix.size()))) {
      Remove(folder, name);
    }
  }
}

void KeepLastCrashDumps(const std::wstring& folder, const std::wstring& app_id,
                        const std::wstring& just_written, size_t keep) {
  std::vector<Dump> dumps;
  for (std::wstring& name : FileNames(folder)) {
    // Set aside before sorting, so it cannot be chosen for removal even when its number is the
    // lowest.
    if (name == just_written) continue;
    if (std::optional<uint64_t> sequence = CrashDumpSequence(app_id, name)) {
      dumps.push_back({*sequence, std::move(name)});
    }
  }
  // The one just written is among those kept.
  const size_t others_kept = keep > 0 ? keep - 1 : 0;
  // With |keep| at 0 the count of others is 0 rather than a wrapped number, and the dump just
  // written still stays.
  if (dumps.size() <= others_kept) return;
  // Newest first. Numbers are compared rather than names because, as text, 1000000 would sort
  // before 999999.
  std::sort(dumps.begin(), dumps.end(), [](const Dump& a, const Dump& b) {
    return a.sequence != b.sequence ? a.sequence > b.sequence : a.name > b.name;
  });
  // With ten older dumps and |keep| 10, nine others stay and only index 9, the lowest number, is
  // removed.
  for (size_t i = others_kept; i < dumps.size(); ++i) {
    Remove(folder, dumps[i].name);
  }
}
