// Real interruptions of a write on POSIX: a writer process killed at random
// moments, and a write cut short by the file size limit. Either way the file
// holds one whole record afterwards.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app_core/heartbeat_storage.h"
#include "app_core/testing/log_capture.h"
#include "app_core/testing/temp_dir.h"
#include "util/logger.h"
#include "util/text_conversion.h"

namespace firebase {
namespace heartbeat {
namespace {

// Date and agent count depend on round % 10 alone, so there are ten distinct records: rounds 3 and
// 13 both give "2024-02-13" and four agents.
HeartbeatLog RecordOf(int round) {
  HeartbeatLog log;
  log.last_logged_date = "2024-02-" + std::to_string(10 + round % 10);
  for (int i = 0; i <= round % 10; ++i) {
    log.heartbeats["agent-" + std::to_string(i) + "/1.0"] = {
        "2024-01-01", log.last_logged_date};
  }
  return log;
}

// Decodes the bytes directly, since ReadHeartbeats would report a damaged file as a successful
// read of an empty record.
bool IsARecordOfTheWriter(const std::string& bytes) {
  HeartbeatLog log;
  if (!DecodeHeartbeatLog(reinterpret_cast<const uint8_t*>(bytes.data()),
                          bytes.size(), &log)) {
    return false;
  }
  for (int round = 0; round < 10; ++round) {
    if (RecordOf(round) == log) return true;
  }
  return false;
}

TEST(HeartbeatStorageCrashTest, WriterKilledAtAnyMomentLeavesAWholeRecord) {
  testing::ScopedLogCapture log_lines;
  Logger logger(&SystemLogger::Instance());
  testing::ScopedTempDir dir;
  const std::string path = dir.Child("heartbeats-crash");
  HeartbeatStorage storage =
      HeartbeatStorage::ForFile(Utf8ToNative(path), logger);
  ASSERT_TRUE(storage.WriteHeartbeats(RecordOf(0)));

  // The fixed seed gives the same delays in every run, from 1000 to 20999 microseconds; where in a
  // write the kill lands still varies.
  std::mt19937 random(12345);
  for (int attempt = 0; attempt < 25; ++attempt) {
    const pid_t child = ::fork();
    // Must hold before the kill below, which with -1 as its target would signal every process it
    // may.
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it cannot run on into the rest of the test; SIGKILL
      // gives it no chance to clean up.
      for (int round = 1;; ++round) storage.WriteHeartbeats(RecordOf(round));
    }
    ::usleep(1000 + random() % 20000);
    ::kill(child, SIGKILL);
    // Waiting for the child's end ensures that its writes are over when the file is read.
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string bytes = testing::ReadFileBytes(path);
    ASSERT_TRUE(IsARecordOfTheWriter(bytes))
        << "attempt " << attempt << ": " << bytes.size() << " bytes";
  }
}

TEST(HeartbeatStorageCrashTest, WriteCutShortByTheFileSizeLimitKeepsTheRecord) {
  testing::ScopedLogCapture log_lines;
  Logger logger(&SystemLogger::Instance());
  testing::ScopedTempDir dir;
  const std::string path = dir.Child("heartbeats-limit");
  HeartbeatStorage storage =
      HeartbeatStorage::ForFile(Utf8ToNative(path), logger);
  ASSERT_TRUE(storage.WriteHeartbeats(RecordOf(1)));
  const std::string before = testing::ReadFileBytes(path);

  // SIGXFSZ ends the process by default; once ignored, the oversized write fails with an error
  // instead.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_action;
  ::sigaction(SIGXFSZ, &ignore, &previous_action);
  rlimit previous_limit;
  ::getrlimit(RLIMIT_FSIZE, &previous_limit);
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  rlimit small = previous_limit;
  small.rlim_cur = 64;  // far less than the record of round 9
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = storage.WriteHeartbeats(RecordOf(9));
  ::setrlimit(RLIMIT_FSIZE, &previous_limit);
  ::sigaction(SIGXFSZ, &previous_action, nullptr);

  // Checked after the limit is restored, since it applies to any file the process writes, not just
  // the storage's.
  EXPECT_FALSE(written);
  EXPECT_EQ(testing::ReadFileBytes(path), before);
  // A single entry shows that the failed write left no temporary file.
  EXPECT_EQ(testing::FileNamesIn(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
