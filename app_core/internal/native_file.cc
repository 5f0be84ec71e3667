#include "app_core/internal/native_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "app_core/internal/commit_gate.h"
#include "app_core/internal/process_liveness.h"

namespace firebase {
namespace internal {
namespace {

constexpr wchar_t kTemporarySuffix[] = L".tmp";
constexpr int kFirstSwapRetryMs = 5;

std::atomic<long long> g_write_fault_bytes{-1};
std::atomic<int> g_swap_faults_left{0};
std::atomic<uint32_t> g_temporary_file_counter{0};

// The directory of |path| is kept so that the replacement is a rename within
// one file system; the dot cannot occur in a cleaned heartbeat file name.
// The name is |path|, ".", the writer's process id, "-", a serial number and
// ".tmp"; RemoveStaleTemporaryFiles relies on that form.
std::wstring TemporaryPathBeside(const std::wstring& path) {
  const uint32_t serial = ++g_temporary_file_counter;
  return path + L"." + std::to_wstring(CurrentProcessId()) + L"-" +
         std::to_wstring(serial) + kTemporarySuffix;
}

bool WriteHonouringFault(NativeFile& file, const void* data, size_t size) {
  const long long fault = g_write_fault_bytes.load();
  if (fault >= 0 && static_cast<unsigned long long>(fault) < size) {
    file.WriteAll(data, static_cast<size_t>(fault));
    return false;
  }
  return file.WriteAll(data, size);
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

// Removes the temporary files beside |path| that crashed writers left.
void RemoveStaleTemporaryFiles(const std::wstring& path) {
  const size_t name_start = FileNameStart(path);
  const std::wstring directory = path.substr(0, name_start);
  const std::wstring base = path.substr(name_start);
  for (const std::wstring& name : NamesInDirectory(directory)) {
    uint32_t writer = 0;
    if (!IsTemporaryFileOf(name, base, &writer)) continue;
    const std::wstring temporary = directory + name;
    if (IsStale(temporary, writer)) RemoveFile(temporary);
  }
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
  if (!file.ReadFromStart(bytes.data(), bytes.size())) {
    return ReadFileStatus::kReadFailed;
  }
  *contents = std::move(bytes);
  return ReadFileStatus::kOk;
}

ReplaceStatus ReplaceFileContents(const std::wstring& path, const void* data,
                                  size_t size, CommitGate* gate) {
  // The file itself must be writable, as an in-place write would need: a
  // read-only or locked file is refused even where a rename could replace it.
  if (!NativeFile::Open(path, NativeFile::Mode::kWriteInPlace).IsOpen()) {
    return ReplaceStatus::kOpenFailed;
  }
  const std::wstring temporary = TemporaryPathBeside(path);
  NativeFile file = NativeFile::Open(temporary, NativeFile::Mode::kCreateNew);
  if (!file.IsOpen()) return ReplaceStatus::kOpenFailed;
  const bool written =
      WriteHonouringFault(file, data, size) && file.FlushToDisk();
  file.Close();
  const ReplaceStatus status = written ? SwapWithRetries(temporary, path, gate)
                                       : ReplaceStatus::kWriteFailed;
  if (status == ReplaceStatus::kOk) {
    RemoveStaleTemporaryFiles(path);
  } else {
    RemoveFile(temporary);
  }
  return status;
}

void SetWriteFaultForTesting(long long bytes) {
  g_write_fault_bytes.store(bytes < 0 ? -1 : bytes);
}

void SetSwapFaultForTesting(int attempts) {
  g_swap_faults_left.store(attempts < 0 ? 0 : attempts);
}

int SwapFaultsLeftForTesting() { return g_swap_faults_left.load(); }

}  // namespace internal
}  // namespace firebase
