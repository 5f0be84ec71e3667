/*
 * Keeps one heartbeat log in one file, through helpers that read the file whole and replace it
 * whole. The constructors settle the path once; file calls then use its native form and log
 * messages its UTF-8 form. A read passes bytes through DecodeHeartbeatLog, a write passes a record
 * through EncodeHeartbeatLog. No contents are cached between calls, so a read sees what any
 * storage sharing the file last put there.
 */
#include "app_core/heartbeat_storage.h"

#include <string_view>
#include <utility>

#include "app_core/internal/native_file.h"
#include "util/app_data_dir.h"
#include "util/text_conversion.h"

namespace firebase {
namespace heartbeat {
namespace {

constexpr char kHeartbeatDirectory[] = "firebase-heartbeat";
constexpr char kFileNamePrefix[] = "heartbeats-";
// Characters that are not allowed, or not wanted, in a file name.
constexpr char kRemovedCharacters[] = "/\\?%*:|\"<>.,;=";

// The error text decides, not the returned path: when it is set, the failure is logged here and
// the caller gets an empty path.
std::string DirectoryPathOrEmpty(LoggerBase& logger) {
  std::string error;
  std::string directory = AppDataDir(kHeartbeatDirectory, true, &error);
  if (!error.empty()) {
    logger.LogAtError("%s", error.c_str());
    return std::string();
  }
  return directory;
}

}  // namespace

HeartbeatStorage::HeartbeatStorage(std::wstring path, std::string path_utf8,
                                   LoggerBase& logger)
    : path_(std::move(path)),
      path_utf8_(std::move(path_utf8)),
      logger_(logger) {}

HeartbeatStorage::HeartbeatStorage(const std::string& identity,
                                   LoggerBase& logger)
    : logger_(logger) {
  const std::string directory = DirectoryPathOrEmpty(logger);
  if (!directory.empty()) {
    path_utf8_ = directory + "/" + FileNameFor(identity);
    path_ = Utf8ToNative(path_utf8_);
  }
  // Append mode creates a missing file without cutting an existing one short. The handle is a
  // temporary that lives no longer than this condition. With an empty path the open fails too, so
  // a directory that cannot be made gives two log lines.
  if (!internal::NativeFile::Open(path_, internal::NativeFile::Mode::kAppend)
           .IsOpen()) {
    logger_.LogAtError("Unable to open '%s'.", path_utf8_.c_str());
  }
}

HeartbeatStorage HeartbeatStorage::ForFile(std::wstring path,
                                           LoggerBase& logger) {
  // Converted first, because the return below moves |path| away.
  std::string path_utf8 =
      NativeToUtf8(path.data(), static_cast<int>(path.size()));
  return HeartbeatStorage(std::move(path), std::move(path_utf8), logger);
}

// Different identities can end up with one name: "a.b" and "a:b" both give "heartbeats-ab".
std::string HeartbeatStorage::FileNameFor(const std::string& identity) {
  std::string name = kFileNamePrefix;
  const std::string_view removed(kRemovedCharacters);
  for (char c : identity) {
    if (removed.find(c) == std::string_view::npos) name += c;
  }
  return name;
}

bool HeartbeatStorage::ReadHeartbeats(
    HeartbeatLog* log, std::vector<std::string>* stored_agent_order) {
  std::vector<uint8_t> contents;
  switch (internal::ReadWholeFile(path_, kMaxHeartbeatFileSize, &contents)) {
    case internal::ReadFileStatus::kOk:
      break;
    case internal::ReadFileStatus::kOpenFailed:
      logger_.LogAtError("Unable to open '%s' for reading.",
                         path_utf8_.c_str());
      return false;
    case internal::ReadFileStatus::kTooLarge:
      logger_.LogAtError("'%s' is too large to read.", path_utf8_.c_str());
      return false;
    case internal::ReadFileStatus::kSizeUnknown:
      logger_.LogAtError("Failed to determine size of '%s'.",
                         path_utf8_.c_str());
      return false;
    case internal::ReadFileStatus::kReadFailed:
      // Reading such a file as empty would let the next write drop its
      // history, so the read fails instead.
      logger_.LogAtError("Unable to read '%s'.", path_utf8_.c_str());
      return false;
  }
  // Contents that do not verify count as an empty record and the read still succeeds, so a caller
  // can go on to replace them. Both outputs are reset, whatever the decoder left in them.
  if (!DecodeHeartbeatLog(contents.data(), contents.size(), log,
                          stored_agent_order)) {
    *log = HeartbeatLog();
    if (stored_agent_order != nullptr) stored_agent_order->clear();
  }
  return true;
}

bool HeartbeatStorage::WriteHeartbeats(const HeartbeatLog& log,
                                       internal::CommitGate* gate) {
  const std::vector<uint8_t> buffer = EncodeHeartbeatLog(log);
  // Each case that breaks sets a text with one %s for the path; kOk and kWithdrawn return before
  // the log call. A new status needs a case of its own, or a null format would reach the logger.
  const char* failure = nullptr;
  switch (internal::ReplaceFileContents(path_, buffer.data(), buffer.size(),
                                        gate)) {
    case internal::ReplaceStatus::kOk:
      return true;
    case internal::ReplaceStatus::kWithdrawn:
      // Nobody waits for this write any more; the file is as it was.
      return false;
    case internal::ReplaceStatus::kOpenFailed:
      failure = "Unable to open '%s' for writing.";
      break;
    case internal::ReplaceStatus::kWriteFailed:
      failure =
          "Unable to write '%s': the new record could not be written "
          "in full (is the disk full?); the file keeps its old record.";
      break;
    case internal::ReplaceStatus::kSwapBusy:
      failure =
          "Unable to replace '%s': another program kept it in use; "
          "the file keeps its old record.";
      break;
    case internal::ReplaceStatus::kSwapFailed:
      failure =
          "Unable to replace '%s' with its new record; the file keeps "
          "its old record.";
      break;
  }
  logger_.LogAtError(failure, path_utf8_.c_str());
  return false;
}

void HeartbeatStorage::RemoveStaleTemporaryFiles() {
  // Without a path there is no file to look beside.
  if (!path_.empty()) internal::RemoveStaleTemporaryFiles(path_);
}

}  // namespace heartbeat
}  // namespace firebase
