#include "app_core/internal/native_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <utility>

#include "app_core/internal/commit_gate.h"
#include "app_core/internal/process_liveness.h"
#include "util/mutex.h"

namespace firebase {
namespace internal {
namespace {

constexpr wchar_t kTemporarySuffix[] = L".tmp";
constexpr int kFirstSwapRetryMs = 5;
// Names of temporary files that exist already are passed over; a folder with
// this many leftovers of one process id is beyond any crash history.
constexpr int kTemporaryNameAttempts = 10000;

std::atomic<long long> g_write_fault_bytes{-1};
std::atomic<long long> g_read_fault_bytes{-1};
std::atomic<int> g_swap_faults_left{0};
std::atomic<uint32_t> g_temporary_file_counter{0};

Mutex& StageHookLock() {
  static Mutex lock(MutexMode::NonRecursive);
  return lock;
}
std::function<void(ReplaceStage)>& StageHook() {
  static std::function<void(ReplaceStage)> hook;  // guarded by StageHookLock
  return hook;
}

void RunStageHook(ReplaceStage stage) {
  std::function<void(ReplaceStage)> hook;
  {
    ScopedMutexHold hold(StageHookLock());
    hook = StageHook();
  }
  if (hook) hook(stage);
}

// The names of the temporary files that replacements in this process have
// in flight, from before each file is created until after it is renamed or
// removed. A file of this process's id that is not listed is a leftover of
// an earlier process that had the same id. Names, not paths, are kept, so
// that two spellings of one folder cannot hide a file in flight; each name
// carries a serial of its own.
class InFlightTemporaryFiles {
 public:
  static InFlightTemporaryFiles& Instance() {
    static InFlightTemporaryFiles instance;
    return instance;
  }
  void Add(const std::wstring& name) {
    ScopedMutexHold hold(lock_);
    names_.insert(name);
  }
  void Drop(const std::wstring& name) {
    ScopedMutexHold hold(lock_);
    names_.erase(name);
  }
  // Removes |path|, whose last component is |name|, unless it is in flight;
  // holding the lock throughout, so that no replacement takes the name in
  // between.
  void RemoveUnlessInFlight(const std::wstring& path,
                            const std::wstring& name) {
    ScopedMutexHold hold(lock_);
    if (names_.count(name) == 0) RemoveFile(path);
  }

 private:
  Mutex lock_{MutexMode::NonRecursive};
  std::set<std::wstring> names_;  // guarded by lock_
};

// The directory of |path| is kept so that the replacement is a rename within
// one file system; the dot cannot occur in a cleaned heartbeat file name.
// The name is |path|, ".", the writer's process id, "-", a serial number and
// ".tmp"; RemoveStaleTemporaryFiles relies on that form.
std::wstring TemporaryPathBeside(const std::wstring& path) {
  const uint32_t serial = ++g_temporary_file_counter;
  return path + L"." + std::to_wstring(CurrentProcessId()) + L"-" +
         std::to_wstring(serial) + kTemporarySuffix;
}

// A new temporary file beside a target, listed as in flight while the object
// lives. It is removed when the object goes, unless it was put in place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::wstring& target) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      std::wstring path = TemporaryPathBeside(target);
      std::wstring name = path.substr(FileNameStart(path));
      InFlightTemporaryFiles::Instance().Add(name);
      NativeFile::OpenFailure failure = NativeFile::OpenFailure::kNone;
      file_ = NativeFile::Open(path, NativeFile::Mode::kCreateNew, &failure);
      if (file_.IsOpen()) {
        path_ = std::move(path);
        name_ = std::move(name);
        return;
      }
      InFlightTemporaryFiles::Instance().Drop(name);
      RunStageHook(ReplaceStage::kNameRefused);
      // A taken name counts as taken even when it has gone by now: a sweep
      // on another thread may remove a leftover between the create and here.
      if (failure != NativeFile::OpenFailure::kNameTaken && !PathExists(path)) {
        return;  // refused for another reason
      }
    }
  }
  ~TemporaryFile() {
    if (name_.empty()) return;
    file_.Close();
    if (!in_place_) RemoveFile(path_);
    InFlightTemporaryFiles::Instance().Drop(name_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool IsOpen() const { return file_.IsOpen(); }
  NativeFile& file() { return file_; }
  const std::wstring& path() const { return path_; }
  // The file has replaced its target: nothing is left to remove.
  void MarkInPlace() { in_place_ = true; }

 private:
  NativeFile file_;
  std::wstring path_;
  std::wstring name_;  // empty unless created
  bool in_place_ = false;
};

// Runs |transfer| (which moves the first n bytes and tells whether it did)
// over all |size| bytes; while |fault_bytes| is armed below |size|, over the
// first |fault_bytes| bytes only, and then fails, as a device error would.
template <typename Transfer>
bool TransferHonouringFault(const std::atomic<long long>& fault_bytes,
                            size_t size, Transfer transfer) {
  const long long fault = fault_bytes.load();
  if (fault >= 0 && static_cast<unsigned long long>(fault) < size) {
    transfer(static_cast<size_t>(fault));
    return false;
  }
  return transfer(size);
}

bool WriteHonouringFault(NativeFile& file, const void* data, size_t size) {
  return TransferHonouringFault(g_write_fault_bytes, size, [&](size_t bytes) {
    return file.WriteAll(data, bytes);
  });
}

bool ReadHonouringFault(NativeFile& file, void* data, size_t size) {
  return TransferHonouringFault(g_read_fault_bytes, size, [&](size_t bytes) {
    return file.ReadFromStart(data, bytes);
  });
}

SwapResult SwapHonouringFault(const std::wstring& from,
                              const std::wstring& to) {
  int left = g_swap_faults_left.load();
  while (left > 0) {
    if (g_swap_faults_left.compare_exchange_weak(left, left - 1)) {
      return SwapResult::kBusy;
    }
  }
  return SwapFileInto(from, to);
}

ReplaceStatus StatusOf(SwapResult result) {
  switch (result) {
    case SwapResult::kDone:
      return ReplaceStatus::kOk;
    case SwapResult::kBusy:
      return ReplaceStatus::kSwapBusy;
    case SwapResult::kFailed:
      break;
  }
  return ReplaceStatus::kSwapFailed;
}

// One swap attempt, as |gate|'s commit step where there is one: kOk,
// kSwapBusy (this attempt), kSwapFailed or kWithdrawn.
ReplaceStatus AttemptSwap(const std::wstring& from, const std::wstring& to,
                          CommitGate* gate) {
  if (gate == nullptr) return StatusOf(SwapHonouringFault(from, to));
  SwapResult result = SwapResult::kFailed;
  const bool committed = gate->Commit([&] {
    result = SwapHonouringFault(from, to);
    return result == SwapResult::kDone;
  });
  if (!committed && gate->IsAbandoned()) return ReplaceStatus::kWithdrawn;
  return StatusOf(result);
}

// Swaps |from| into |to|, waiting and trying again while |to| is busy, with
// pauses that double from kFirstSwapRetryMs up to kSwapRetryBudgetMs in all.
ReplaceStatus SwapWithRetries(const std::wstring& from, const std::wstring& to,
                              CommitGate* gate) {
  int waited_ms = 0;
  for (int pause_ms = kFirstSwapRetryMs;; pause_ms *= 2) {
    const ReplaceStatus status = AttemptSwap(from, to, gate);
    if (status != ReplaceStatus::kSwapBusy) return status;
    if (waited_ms >= kSwapRetryBudgetMs) return status;
    const int wait_ms = std::min(pause_ms, kSwapRetryBudgetMs - waited_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    waited_ms += wait_ms;
  }
}

// Whether |name| is a temporary file name of the file named |base| (see
// TemporaryPathBeside); |*pid| is then its writer's process id, or 0, which
// no writer has, when the id is out of range.
bool IsTemporaryFileOf(const std::wstring& name, const std::wstring& base,
                       uint32_t* pid) {
  const std::wstring prefix = base + L".";
  const std::wstring suffix = kTemporarySuffix;
  if (name.size() <= prefix.size() + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::wstring middle =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const size_t dash = middle.find(L'-');
  if (dash == 0 || dash == std::wstring::npos || dash + 1 == middle.size() ||
      middle.find_first_not_of(L"0123456789-") != std::wstring::npos ||
      middle.find(L'-', dash + 1) != std::wstring::npos) {
    return false;
  }
  uint64_t id = 0;
  for (size_t i = 0; i < dash && id <= UINT32_MAX; ++i) {
    id = id * 10 + static_cast<uint64_t>(middle[i] - L'0');
  }
  *pid = id <= UINT32_MAX ? static_cast<uint32_t>(id) : 0;
  return true;
}

bool IsStale(const std::wstring& path, uint32_t writer) {
  switch (writer == 0 ? ProcessState::kUnknown : ProbeProcess(writer)) {
    case ProcessState::kRunning:
      return false;
    case ProcessState::kEnded:
      return true;
    case ProcessState::kUnknown:
      break;
  }
  uint64_t age = 0;
  return SecondsSinceWritten(path, &age) && age > kStaleTemporaryFileSeconds;
}

}  // namespace

NativeFile::~NativeFile() { Close(); }

NativeFile::NativeFile(NativeFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalidHandle)) {}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalidHandle);
  }
  return *this;
}

ReadFileStatus ReadWholeFile(const std::wstring& path, uint64_t max_size,
                             std::vector<uint8_t>* contents) {
  NativeFile file = NativeFile::Open(path, NativeFile::Mode::kRead);
  if (!file.IsOpen()) return ReadFileStatus::kOpenFailed;
  uint64_t size = 0;
  if (!file.Size(&size)) return ReadFileStatus::kSizeUnknown;
  if (size > max_size) return ReadFileStatus::kTooLarge;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!ReadHonouringFault(file, bytes.data(), bytes.size())) {
    return ReadFileStatus::kReadFailed;
  }
  *contents = std::move(bytes);
  return ReadFileStatus::kOk;
}

ReplaceStatus ReplaceFileContents(const std::wstring& path, const void* data,
                                  size_t size, CommitGate* gate) {
  // The file itself must be writable, as an in-place write would need: a
  // read-only or locked file is refused even where a rename could replace it.
  // A missing file has nothing to check, and the check must not create it.
  if (path.empty()) return ReplaceStatus::kOpenFailed;
  if (!NativeFile::Open(path, NativeFile::Mode::kWriteExisting).IsOpen() &&
      PathExists(path)) {
    return ReplaceStatus::kOpenFailed;
  }
  {
    TemporaryFile temporary(path);
    if (!temporary.IsOpen()) return ReplaceStatus::kOpenFailed;
    const bool written = WriteHonouringFault(temporary.file(), data, size) &&
                         temporary.file().FlushToDisk();
    temporary.file().Close();
    if (!written) return ReplaceStatus::kWriteFailed;
    const ReplaceStatus status = SwapWithRetries(temporary.path(), path, gate);
    if (status != ReplaceStatus::kOk) return status;
    temporary.MarkInPlace();
  }
  RunStageHook(ReplaceStage::kSwapped);
  if (gate == nullptr) RemoveStaleTemporaryFiles(path);
  return ReplaceStatus::kOk;
}

void RemoveStaleTemporaryFiles(const std::wstring& path) {
  RunStageHook(ReplaceStage::kSweeping);
  const size_t name_start = FileNameStart(path);
  const std::wstring directory = path.substr(0, name_start);
  const std::wstring base = path.substr(name_start);
  const uint32_t own_id = CurrentProcessId();
  for (const std::wstring& name : NamesInDirectory(directory)) {
    uint32_t writer = 0;
    if (!IsTemporaryFileOf(name, base, &writer)) continue;
    const std::wstring temporary = directory + name;
    if (writer == own_id) {
      InFlightTemporaryFiles::Instance().RemoveUnlessInFlight(temporary, name);
    } else if (IsStale(temporary, writer)) {
      RemoveFile(temporary);
    }
  }
}

void SetWriteFaultForTesting(long long bytes) {
  g_write_fault_bytes.store(bytes < 0 ? -1 : bytes);
}

void SetReadFaultForTesting(long long bytes) {
  g_read_fault_bytes.store(bytes < 0 ? -1 : bytes);
}

void SetSwapFaultForTesting(int attempts) {
  g_swap_faults_left.store(attempts < 0 ? 0 : attempts);
}

int SwapFaultsLeftForTesting() { return g_swap_faults_left.load(); }

void RestartTemporarySerialsForTesting() { g_temporary_file_counter.store(0); }

void SetReplaceStageHookForTesting(std::function<void(ReplaceStage)> hook) {
  ScopedMutexHold hold(StageHookLock());
  StageHook() = std::move(hook);
}

}  // namespace internal
}  // namespace firebase
