// Files opened by native path (UTF-16 on Windows, wide text converted to
// UTF-8 bytes elsewhere), one operation at a time: whole-file reads,
// creation, and replacement of a file's contents that a crash or a failed
// write cannot leave half-written. No handle outlives the call that opened it.
#ifndef ORVELLA_APP_CORE_INTERNAL_NATIVE_FILE_H_
#define ORVELLA_APP_CORE_INTERNAL_NATIVE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace firebase {
namespace internal {

class CommitGate;

// An open file, closed when the object goes. Move-only; one thread at a time.
class NativeFile {
 public:
  enum class Mode {
    kRead,           // existing file; others may read, write and replace it
    kAppend,         // created when missing, never truncated
    kWriteExisting,  // existing file, never created nor truncated; write
                     // access
    kCreateNew,      // must not exist yet; write access
  };

  // Why Open gave an unopened object.
  enum class OpenFailure {
    kNone,
    kNameTaken,  // kCreateNew: something has that name already
    kOther,
  };

  NativeFile() = default;
  ~NativeFile();
  NativeFile(NativeFile&& other) noexcept;
  NativeFile& operator=(NativeFile&& other) noexcept;
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;

  // An unopened object when |path| cannot be opened in |mode|; |*failure|,
  // where given, then says why (kNone when the file opened).
  static NativeFile Open(const std::wstring& path, Mode mode,
                         OpenFailure* failure = nullptr);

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

enum class SwapResult {
  kDone,
  // |to| is held by someone else for now (another handle without delete
  // sharing, an on-access scanner that just opened it): worth retrying.
  kBusy,
  kFailed,
};

// One attempt to put the file |from| in the place of |to| atomically,
// replacing an existing |to|. Readers see either the old file or the new one.
SwapResult SwapFileInto(const std::wstring& from, const std::wstring& to);
bool RemoveFile(const std::wstring& path);
// Whether anything (a file, a directory, a link, even a dangling one) has the
// name |path|.
bool PathExists(const std::wstring& path);
// The names of the entries in |directory|, without "." and ".."; empty when
// it cannot be listed.
std::vector<std::wstring> NamesInDirectory(const std::wstring& directory);
// How long ago |path| was last written; false when that cannot be told.
bool SecondsSinceWritten(const std::wstring& path, uint64_t* seconds);
// Where the last component of |path| starts: after its last separator, or 0.
size_t FileNameStart(const std::wstring& path);

enum class ReadFileStatus {
  kOk,
  kOpenFailed,
  kSizeUnknown,
  kTooLarge,
  kReadFailed
};

// Opens |path| for shared reading, refuses files above |max_size| bytes and
// reads the rest whole into |*contents| (replaced only on kOk). A read that
// fails once the file is open is kReadFailed, never a shorter file.
ReadFileStatus ReadWholeFile(const std::wstring& path, uint64_t max_size,
                             std::vector<uint8_t>* contents);

enum class ReplaceStatus {
  kOk,
  kOpenFailed,   // |path| or the temporary file could not be opened
  kWriteFailed,  // writing or flushing the new contents failed
  kSwapBusy,     // |path| stayed busy through every retry of the swap
  kSwapFailed,   // the swap was refused for another reason
  kWithdrawn,    // |gate| was abandoned before the swap could commit
};

// Replaces the contents of |path| with |size| bytes so that, whatever happens
// part-way (a failed write, a crash, power loss), |path| holds either its old
// contents or the new ones. The bytes go to a temporary file beside |path|
// whose name is unique among the files this process has in flight (process
// id and a process-wide serial; a name that is taken, a crashed
// predecessor's leftover, is passed over for the next serial, also when a
// sweep on another thread removes that leftover meanwhile), are flushed to
// the device, and the temporary file then replaces |path|. An existing |path|
// must be writable in place; a missing one is made by that replacement only.
// A replacement refused because |path| is busy (see SwapResult::kBusy) is
// retried with growing pauses for about kSwapRetryBudgetMs in all.
// Every status but kOk leaves |path| as it was, a missing |path| missing.
// The temporary file never outlives the call except after a crash.
//
// With a |gate| (not owned; it must outlive the call), each swap attempt is
// the gate's commit step: once the gate is abandoned no attempt runs, and the
// call ends with kWithdrawn.
//
// Without a gate, a successful replacement ends with
// RemoveStaleTemporaryFiles(path). With one, that is left to the caller, to
// be run once whoever waits on the gate has been answered. Any thread.
ReplaceStatus ReplaceFileContents(const std::wstring& path, const void* data,
                                  size_t size, CommitGate* gate = nullptr);

// Removes the temporary files that earlier replacements of |path| left
// behind: those of this process that no replacement has in flight (a
// predecessor with the same process id crashed), and those of other
// processes when their writer is no longer running, or, where that cannot be
// told, when they were last written more than kStaleTemporaryFileSeconds
// ago. A file in flight is never touched. Any thread.
void RemoveStaleTemporaryFiles(const std::wstring& path);

constexpr int kSwapRetryBudgetMs = 1000;
constexpr uint64_t kStaleTemporaryFileSeconds = 60 * 60;

// Test hook: while |bytes| is not negative, the write of each later
// ReplaceFileContents stops after |bytes| bytes and fails, as a full device
// would make it. Negative disarms it.
void SetWriteFaultForTesting(long long bytes);

// Test hook: while |bytes| is not negative, each later ReadWholeFile of a
// file longer than |bytes| reads its first |bytes| bytes and then fails, as a
// device error after the open would make it. Negative disarms it.
void SetReadFaultForTesting(long long bytes);

// Test hook: the next |attempts| attempts of ReplaceFileContents to swap the
// new file in are refused as busy (0 disarms it). SwapFaultsLeftForTesting
// tells how many of them have not been used yet.
void SetSwapFaultForTesting(int attempts);
int SwapFaultsLeftForTesting();

// Test hook: the serials of temporary file names start again at 1, as in a
// new process that got the id of an earlier one.
void RestartTemporarySerialsForTesting();

// Points at which SetReplaceStageHookForTesting's hook runs.
enum class ReplaceStage {
  kNameRefused,  // the create of a temporary file was refused, before
                 // ReplaceFileContents tells whether its name is taken
  kSwapped,      // ReplaceFileContents put the new file in place (and committed
                 // its gate)
  kSweeping,     // RemoveStaleTemporaryFiles starts
};

// Test hook: |hook| runs on the calling thread at each ReplaceStage; it may
// wait, or throw as a failure there would. An empty |hook| disarms it.
void SetReplaceStageHookForTesting(std::function<void(ReplaceStage)> hook);

}  // namespace internal
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_INTERNAL_NATIVE_FILE_H_
