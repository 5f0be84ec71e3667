/*
 * Collects the build identity of the modules loaded in a process into one byte stream, reading
 * their PE headers and CodeView records from that process's memory. ModuleBuildIds writes a
 * header, lets AppendModule add an entry for each module it can read, then fills in the count.
 * Unreadable modules are skipped, and when the modules cannot be listed the stream is a header
 * with a count of zero.
 */
#include "shell/module_build_ids.h"

#include <psapi.h>

#include <algorithm>
#include <cstring>

namespace {

// At most this many modules, and debug directory entries per module.
constexpr DWORD kMostModules = 1024;
constexpr DWORD kMostDebugEntries = 16;
// Where a PE header may start (e_lfanew), as the loader accepts it.
constexpr LONG kMostHeaderOffset = 0x10000;

struct CodeViewRecord {
  DWORD signature;  // "RSDS"
  uint8_t guid[16];
  DWORD age;
};
constexpr DWORD kRsds = 0x53445352;

// A partial read counts as a failure, so callers never use a half-filled structure.
bool Read(HANDLE process, uint64_t address, void* out, size_t size) {
  SIZE_T done = 0;
  return ::ReadProcessMemory(process, reinterpret_cast<void*>(address), out,
                             size, &done) &&
         done == size;
}

// Low byte first: 0x01020304 is appended as 04 03 02 01.
void Append32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

void Append64(std::vector<uint8_t>* out, uint64_t value) {
  Append32(out, uint32_t(value));
  Append32(out, uint32_t(value >> 32));
}

// Appends the entry of the module at |base| when its headers and CodeView
// record can be read; true then.
bool AppendModule(HANDLE process, uint64_t base, std::vector<uint8_t>* out) {
  // Nothing is appended until the record has been read and checked, so a false return leaves the
  // stream unchanged.
  IMAGE_DOS_HEADER dos;
  if (!Read(process, base, &dos, sizeof(dos)) ||
      dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 ||
      dos.e_lfanew > kMostHeaderOffset) {
    return false;
  }
  IMAGE_NT_HEADERS64 nt;
  if (!Read(process, base + dos.e_lfanew, &nt, sizeof(nt)) ||
      nt.Signature != IMAGE_NT_SIGNATURE ||
      nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
      nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_DEBUG) {
    return false;
  }
  const IMAGE_DATA_DIRECTORY directory =
      nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
  const DWORD image_size = nt.OptionalHeader.SizeOfImage;
  const DWORD entries = directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY);
  // An image smaller than the 24-byte record is refused, or the unsigned subtraction in the loop
  // would wrap to a huge bound.
  if (directory.VirtualAddress == 0 || directory.VirtualAddress >= image_size ||
      image_size < sizeof(CodeViewRecord)) {
    return false;
  }
  for (DWORD i = 0; i < entries && i < kMostDebugEntries; ++i) {
    IMAGE_DEBUG_DIRECTORY entry;
    if (!Read(process, base + directory.VirtualAddress + i * sizeof(entry),
              &entry, sizeof(entry))) {
      return false;
    }
    // In an image of 20480 bytes the last address accepted is 20456, where the record just fits.
    if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW ||
        entry.SizeOfData < sizeof(CodeViewRecord) ||
        entry.AddressOfRawData == 0 ||
        entry.AddressOfRawData > image_size - sizeof(CodeViewRecord)) {
      continue;
    }
    CodeViewRecord record;
    if (!Read(process, base + entry.AddressOfRawData, &record,
              sizeof(record)) ||
        record.signature != kRsds) {
      continue;
    }
    // The first usable record ends the search. Its entry is 36 bytes of data and 4 of zero, 40 in
    // all.
    Append64(out, base);
    Append32(out, image_size);
    Append32(out, nt.FileHeader.TimeDateStamp);
    out->insert(out->end(), record.guid, record.guid + sizeof(record.guid));
    Append32(out, record.age);
    Append32(out, 0);
    return true;
  }
  return false;
}

}  // namespace

std::vector<uint8_t> ModuleBuildIds(HANDLE process) {
  std::vector<HMODULE> modules(kMostModules);
  DWORD needed = 0;
  if (!::K32EnumProcessModules(
          process, modules.data(),
          static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
    needed = 0;
  }
  // needed covers modules beyond the array too: 1100 modules give 8800 bytes, and count stops at
  // 1024.
  const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), kMostModules);
  std::vector<uint8_t> stream;
  Append32(&stream, kBuildIdStreamMagic);
  Append32(&stream, kBuildIdStreamVersion);
  Append32(&stream, 0);  // the count, set below
  Append32(&stream, kBuildIdEntrySize);
  uint32_t written = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (AppendModule(process, reinterpret_cast<uint64_t>(modules[i]),
                     &stream)) {
      ++written;
    }
  }
  // Offset 8 lies just past the magic and the version.
  std::memcpy(&stream[8], &written, sizeof(written));
  return stream;
}
