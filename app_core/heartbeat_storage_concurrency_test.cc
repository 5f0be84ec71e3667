// Two storages whose identities clean to the same file name read and write it
// from different threads: every read sees one complete record, no temporary
// file is left, and no removal of leftovers touches a write in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_core/heartbeat_storage.h"
#include "app_core/internal/native_file.h"
#include "app_core/testing/heartbeat_fixture.h"
#include "app_core/testing/log_capture.h"
#include "app_core/testing/temp_dir.h"
#include "util/app_data_dir.h"
#include "util/logger.h"

namespace firebase {
namespace heartbeat {
namespace {

HeartbeatLog RecordOf(const std::string& writer, int round) {
  HeartbeatLog log;
  log.last_logged_date = "2024-01-" + std::to_string(10 + round % 20);
  // Different sizes, so that a mix of two records would not verify as one.
  for (int i = 0; i <= round % 7; ++i) {
    log.heartbeats[writer + "/" + std::to_string(i)] = {log.last_logged_date};
  }
  return log;
}

bool IsAWrittenRecord(const HeartbeatLog& log) {
  if (log.heartbeats.empty()) return false;
  const std::string& agent = log.heartbeats.begin()->first;
  const std::string writer = agent.substr(0, agent.find('/'));
  for (int round = 0; round < 20; ++round) {
    if (RecordOf(writer, round) == log) return true;
  }
  return false;
}

// Each thread reads the file and writes its own record, as the heartbeat
// tasks of two apps sharing the file do.
TEST(HeartbeatStorageConcurrencyTest, SharedFileIsAlwaysOneWholeRecord) {
  testing::ScopedLogCapture log_lines;
  Logger logger(&SystemLogger::Instance());
  const std::string name = testing::UniqueName("shared");
  // "a.b" and "a:b" both clean to "ab".
  HeartbeatStorage first("com.orvella." + name + ".x", logger);
  HeartbeatStorage second("com:orvella:" + name + ":x", logger);
  ASSERT_EQ(first.path(), second.path());
  ASSERT_TRUE(first.WriteHeartbeats(RecordOf("first", 0)));

  constexpr int kRounds = 100;
  std::atomic<int> successful_writes{0};
  std::atomic<int> bad_reads{0};
  auto run = [&](HeartbeatStorage* storage, const char* tag) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0;
         round < kRounds && std::chrono::steady_clock::now() < deadline;
         ++round) {
      HeartbeatLog log;
      if (storage->ReadHeartbeats(&log) && !IsAWrittenRecord(log)) {
        ++bad_reads;
      }
      if (storage->WriteHeartbeats(RecordOf(tag, round % 20))) {
        ++successful_writes;
      }
    }
  };
  std::thread one(run, &first, "first");
  std::thread two(run, &second, "second");
  one.join();
  two.join();

  EXPECT_EQ(bad_reads.load(), 0);
  // On Windows a replacement that meets the other thread's open file is
  // retried for a while and may still be refused; it never damages the file.
  EXPECT_GT(successful_writes.load(), kRounds);
  HeartbeatLog final_log;
  ASSERT_TRUE(first.ReadHeartbeats(&final_log));
  EXPECT_TRUE(IsAWrittenRecord(final_log));

  const std::string directory = AppDataDir("firebase-heartbeat", false);
  int own_files = 0;
  for (const std::string& entry : testing::FileNamesIn(directory)) {
    if (entry.find(name) != std::string::npos) ++own_files;
  }
  EXPECT_EQ(own_files, 1) << "temporary files left behind";
  testing::RemovePath(first.path_utf8());
}

// A file of this process's id that no write has in flight is a leftover of an
// earlier process with the same id; one in flight must survive the removal
// of leftovers that another thread's write ends with.
TEST(HeartbeatStorageConcurrencyTest, RemovalOfLeftoversSparesWritesInFlight) {
  constexpr int kRefusals = 1000;  // the write stays in flight, retrying
  testing::ScopedLogCapture log_lines;
  Logger logger(&SystemLogger::Instance());
  const std::string identity =
      "com.orvella." + testing::UniqueName("in-flight") + ".x";
  HeartbeatStorage storage(identity, logger);
  const std::string directory = AppDataDir("firebase-heartbeat", false);
  const std::string base = HeartbeatStorage::FileNameFor(identity);
  auto own_files = [&] {
    int count = 0;
    for (const std::string& entry : testing::FileNamesIn(directory)) {
      if (entry.compare(0, base.size(), base) == 0) ++count;
    }
    return count;
  };

  internal::SetSwapFaultForTesting(kRefusals);
  std::atomic<bool> written{false};
  std::thread writer(
      [&] { written = storage.WriteHeartbeats(RecordOf("writer", 1)); });
  const bool in_flight = testing::WaitFor(
      [] { return internal::SwapFaultsLeftForTesting() < kRefusals; },
      std::chrono::seconds(20));
  const int files_in_flight = own_files();
  storage.RemoveStaleTemporaryFiles();
  internal::SetSwapFaultForTesting(0);
  writer.join();

  EXPECT_TRUE(in_flight);
  EXPECT_EQ(files_in_flight, 2);  // the file and the write's temporary file
  EXPECT_TRUE(written.load());
  EXPECT_TRUE(log_lines.lines().empty());
  EXPECT_EQ(own_files(), 1);
  testing::RemovePath(storage.path_utf8());
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
