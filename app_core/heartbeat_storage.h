// HeartbeatStorage: an app's heartbeat file below the local application data
// folder, "firebase-heartbeat/heartbeats-" and the cleaned heartbeat
// identity, read and rewritten whole.
#ifndef ORVELLA_APP_CORE_HEARTBEAT_STORAGE_H_
#define ORVELLA_APP_CORE_HEARTBEAT_STORAGE_H_

#include <string>
#include <vector>

#include "app_core/heartbeat_log.h"
#include "util/logger.h"

namespace firebase {
namespace internal {
class CommitGate;
}  // namespace internal

namespace heartbeat {

// Files above this size are refused unread.
constexpr long long kMaxHeartbeatFileSize = 512000;

// Owns the path of one heartbeat file; holds no handle between calls. Every
// failure is reported at error level through |logger| (borrowed; it must
// outlive the storage) with the file's full path. Takes no lock: one thread
// at a time per storage. Several storages, in this or other processes, may
// share a file: each write replaces the file whole, so every reader sees a
// complete record.
class HeartbeatStorage {
 public:
  // Finds (creating it when missing) the "firebase-heartbeat" directory,
  // derives the file name from |identity| and creates the file when it does
  // not exist. A directory that cannot be made leaves the path empty, so
  // every later operation fails and reports.
  HeartbeatStorage(const std::string& identity, LoggerBase& logger);

  // A storage for the file at |path| (native text), which is neither
  // created nor checked here.
  static HeartbeatStorage ForFile(std::wstring path, LoggerBase& logger);

  // "heartbeats-" and |identity| without any of / \ ? % * : | " < > . , ; =
  static std::string FileNameFor(const std::string& identity);

  // Replaces |*log| with the file's record, or with an empty record when the
  // contents do not verify (an empty or damaged file). False, with |*log|
  // untouched, when the file cannot be opened or read, its size cannot be
  // determined, or it is larger than kMaxHeartbeatFileSize. See
  // DecodeHeartbeatLog for |stored_agent_order|.
  bool ReadHeartbeats(HeartbeatLog* log,
                      std::vector<std::string>* stored_agent_order = nullptr);

  // Replaces the file with |log|. Whatever happens part-way, the file holds
  // its old record or the new one, never a mix or a truncated buffer. While
  // another program holds the file for a moment (a scanner, a reader), the
  // replacement is retried for about a second. False, with the file as it
  // was, when the file cannot be opened for writing (read-only, locked), the
  // new record cannot be written in full, or the file stays busy; each is
  // reported with a line of its own. With a |gate| (borrowed for the call),
  // putting the new record in place is the gate's commit step: once the gate
  // is abandoned the write is withdrawn, false without a report. A missing
  // file is created only by a write that succeeds.
  // A successful write without a gate also removes the temporary files that
  // writers which crashed mid-write left beside the file; with a gate, that
  // is left to RemoveStaleTemporaryFiles, once the gate's caller is answered.
  bool WriteHeartbeats(const HeartbeatLog& log,
                       internal::CommitGate* gate = nullptr);

  // Removes the temporary files that crashed writers (of this process's id
  // too) left beside the file; files of writes in flight stay.
  void RemoveStaleTemporaryFiles();

  const std::wstring& path() const { return path_; }
  const std::string& path_utf8() const { return path_utf8_; }

 private:
  HeartbeatStorage(std::wstring path, std::string path_utf8,
                   LoggerBase& logger);

  std::wstring path_;      // empty when the directory is not available
  std::string path_utf8_;  // the same path, for messages
  LoggerBase& logger_;
};

}  // namespace heartbeat
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_HEARTBEAT_STORAGE_H_
