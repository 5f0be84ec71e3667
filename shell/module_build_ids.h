// ModuleBuildIds: the build ids (CodeView GUID and age) of every module of
// a process, read from the modules' headers in its memory, as a minidump
// user stream. A dump whose module list lacks them (Wine's dbghelp writes
// none) still tells two builds of one module apart through it.
#ifndef ORVELLA_SHELL_MODULE_BUILD_IDS_H_
#define ORVELLA_SHELL_MODULE_BUILD_IDS_H_

#include <windows.h>

#include <cstdint>
#include <vector>

// The user stream's type, above the types minidumps reserve (0 to 0xFFFF).
inline constexpr ULONG32 kBuildIdStreamType = 0x4F520001;
// The stream: a header of four little-endian 32-bit numbers (magic "OBID",
// version 1, entry count, entry size 40), then per module: base address
// (64 bits), SizeOfImage, TimeDateStamp, the CodeView GUID as stored in the
// image (16 bytes), its age, and 4 zero bytes. Modules without a CodeView
// record are left out.
inline constexpr uint32_t kBuildIdStreamMagic = 0x4449424F;  // "OBID"
inline constexpr uint32_t kBuildIdStreamVersion = 1;
inline constexpr uint32_t kBuildIdEntrySize = 40;

// The stream's bytes for the modules of |process| (a handle with
// PROCESS_QUERY_INFORMATION and PROCESS_VM_READ access, this process's
// included); every read is bounded, and a module whose headers cannot be
// read is left out. Any thread; allocates.
std::vector<uint8_t> ModuleBuildIds(HANDLE process);

#endif  // ORVELLA_SHELL_MODULE_BUILD_IDS_H_
