// Files opened by native path (UTF-16 on Windows, wide text converted to
// UTF-8 bytes elsewhere), one operation at a time: whole-file reads,
// creation, and replacement of a file's contents that a crash or a failed
// write cannot leave half-written. No handle outlives the call that opened it.
#ifndef ORVELLA_APP_CORE_INTERNAL_NATIVE_FILE_H_
#define ORVELLA_APP_CORE_INTERNAL_NATIVE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace firebase {
namespace internal {

// An open file, closed when the object goes. Move-only; one thread at a time.
class NativeFile {
 public:
  enum class Mode {
    kRead,          // existing file; others may read, write and replace it
    kAppend,        // created when missing, never truncated
    kWriteInPlace,  // created when missing, not truncated, write access
    kCreateNew,     // must not exist yet; write access
  };

  NativeFile() = default;
  ~NativeFile();
  NativeFile(NativeFile&& other) noexcept;
  NativeFile& operator=(NativeFile&& other) noexcept;
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;

  // An unopened object when |path| cannot be opened in |mode|.
  static NativeFile Open(const std::wstring& path, Mode mode);

  bool IsOpen() const { return handle_ != kInvalidHandle; }
  // The file's size in bytes; false when it cannot be determined.
  bool Size(uint64_t* size) const;
  // Reads exactly |size| bytes from the start of the file.
  bool ReadFromStart(void* data, size_t size);
  // Writes all |size| bytes at the current position.
  bool WriteAll(const void* data, size_t size);
  // Pushes the written bytes to the device.
  bool FlushToDisk();
  void Close();

 private:
  static constexpr intptr_t kInvalidHandle = -1;
  explicit NativeFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kInvalidHandle;  // a HANDLE on Windows, else a descriptor
};

// Atomically puts the file |from| in the place of |to|, replacing an
// existing |to|. Readers see either the old file or the new one.
bool ReplaceFileWith(const std::wstring& from, const std::wstring& to);
bool RemoveFile(const std::wstring& path);
// A number that no other running process has as its id.
uint32_t CurrentProcessId();

enum class ReadFileStatus {
  kOk,
  kOpenFailed,
  kSizeUnknown,
  kTooLarge,
  kReadFailed
};

// Opens |path| for shared reading, refuses files above |max_size| bytes and
// reads the rest whole into |*contents| (replaced only on kOk).
ReadFileStatus ReadWholeFile(const std::wstring& path, uint64_t max_size,
                             std::vector<uint8_t>* contents);

enum class ReplaceStatus { kOk, kOpenFailed, kWriteFailed };

// Replaces the contents of |path| with |size| bytes so that, whatever happens
// part-way (a failed write, a crash, power loss), |path| holds either its old
// contents or the new ones. The bytes go to a temporary file beside |path|
// whose name is unique to this call (process id and a process-wide counter),
// are flushed to the device, and the temporary file then replaces |path|.
// kOpenFailed when |path| cannot be opened for writing (read-only, locked by
// another process, a directory) or the temporary file cannot be created;
// kWriteFailed when writing, flushing or replacing fails. The temporary file
// never outlives the call except after a crash. Any thread.
ReplaceStatus ReplaceFileContents(const std::wstring& path, const void* data,
                                  size_t size);

// Test hook: while |bytes| is not negative, the write of each later
// ReplaceFileContents stops after |bytes| bytes and fails, as a full device
// would make it. Negative disarms it.
void SetWriteFaultForTesting(long long bytes);

}  // namespace internal
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_INTERNAL_NATIVE_FILE_H_
