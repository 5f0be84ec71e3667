// The heartbeat file in the real local application data folder: its name,
// creation, reads of odd contents, refusals, and replacement that never
// leaves a damaged file.
#include "app_core/heartbeat_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_core/internal/commit_gate.h"
#include "app_core/internal/native_file.h"
#include "app_core/internal/process_liveness.h"
#include "app_core/testing/child_process.h"
#include "app_core/testing/file_faults.h"
#include "app_core/testing/log_capture.h"
#include "app_core/testing/temp_dir.h"
#include "util/app_data_dir.h"
#include "util/logger.h"
#include "util/text_conversion.h"

namespace firebase {
namespace heartbeat {
namespace {

using ::testing::ElementsAre;
using testing::ScopedLogCapture;

std::string Encoded(const HeartbeatLog& log) {
  const std::vector<uint8_t> bytes = EncodeHeartbeatLog(log);
  return std::string(bytes.begin(), bytes.end());
}

HeartbeatLog SampleLog(const std::string& date) {
  HeartbeatLog log;
  log.last_logged_date = date;
  log.heartbeats["fire-cpp/11.10.0 flutter-fire-core/2.32.0"] = {"2024-01-01",
                                                                 date};
  log.heartbeats["other/1"] = {date};
  return log;
}

TEST(HeartbeatFileNameTest, RemovesTheFourteenCharactersOnly) {
  const struct {
    const char* identity;
    const char* file_name;
  } cases[] = {
      {"a.b:c/d", "heartbeats-abcd"},
      {".__FIRAPP_DEFAULT", "heartbeats-__FIRAPP_DEFAULT"},
      {"com.Orvella.App.Beta", "heartbeats-comOrvellaAppBeta"},
      {"/\\?%*:|\"<>.,;=", "heartbeats-"},
      {"keep-_ +()[]{}'~!@#$^&`", "heartbeats-keep-_ +()[]{}'~!@#$^&`"},
      {"caf\xc3\xa9.\xe4\xb8\xad", "heartbeats-caf\xc3\xa9\xe4\xb8\xad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeartbeatStorage::FileNameFor(c.identity), c.file_name)
        << c.identity;
  }
}

class HeartbeatStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    identity_ = "com.orvella.test." + testing::UniqueName("storage");
    directory_ = AppDataDir("firebase-heartbeat", false);
  }
  void TearDown() override {
    internal::SetWriteFaultForTesting(-1);
    internal::SetReadFaultForTesting(-1);
    internal::SetSwapFaultForTesting(0);
    internal::SetReplaceStageHookForTesting(nullptr);
    for (const std::string& name : OwnFiles()) {
      testing::RemovePath(directory_ + "/" + name);
    }
  }

  std::string FilePath() const {
    return directory_ + "/" + HeartbeatStorage::FileNameFor(identity_);
  }
  // Names in the directory that belong to this test's file.
  std::vector<std::string> OwnFiles() const {
    std::vector<std::string> own;
    const std::string prefix = HeartbeatStorage::FileNameFor(identity_);
    for (const std::string& name : testing::FileNamesIn(directory_)) {
      if (name.compare(0, prefix.size(), prefix) == 0) own.push_back(name);
    }
    return own;
  }

  ScopedLogCapture log_;
  Logger logger_{&SystemLogger::Instance()};
  std::string identity_;
  std::string directory_;
};

TEST_F(HeartbeatStorageTest, ConstructionCreatesAnEmptyFileThatReadsEmpty) {
  HeartbeatStorage storage(identity_, logger_);
  EXPECT_EQ(storage.path_utf8(), FilePath());
  EXPECT_EQ(storage.path(), Utf8ToNative(FilePath()));
  ASSERT_TRUE(testing::FileExists(FilePath()));
  EXPECT_EQ(testing::ReadFileBytes(FilePath()), "");

  HeartbeatLog log = SampleLog("2024-01-02");
  EXPECT_TRUE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, HeartbeatLog());
  EXPECT_THAT(log_.lines(), ElementsAre());
}

TEST_F(HeartbeatStorageTest, ConstructionKeepsAnExistingRecord) {
  HeartbeatStorage(identity_, logger_).WriteHeartbeats(SampleLog("2024-02-03"));
  HeartbeatStorage storage(identity_, logger_);
  HeartbeatLog log;
  ASSERT_TRUE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, SampleLog("2024-02-03"));
}

TEST_F(HeartbeatStorageTest, WrittenRecordReadsBackExactly) {
  HeartbeatStorage storage(identity_, logger_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-02-03")));
  EXPECT_EQ(testing::ReadFileBytes(FilePath()),
            Encoded(SampleLog("2024-02-03")));
  HeartbeatLog log;
  ASSERT_TRUE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, SampleLog("2024-02-03"));
  EXPECT_THAT(OwnFiles(),
              ElementsAre(HeartbeatStorage::FileNameFor(identity_)));
}

TEST_F(HeartbeatStorageTest, RandomBytesReadAsEmptyAndAreReplacedByAWrite) {
  HeartbeatStorage storage(identity_, logger_);
  std::string noise;
  for (int i = 0; i < 997; ++i) noise.push_back(static_cast<char>(i * 131 + 7));
  testing::WriteFileBytes(FilePath(), noise);
  HeartbeatLog log = SampleLog("2024-01-01");
  ASSERT_TRUE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, HeartbeatLog());
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-09")));
  ASSERT_TRUE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, SampleLog("2024-01-09"));
}

TEST_F(HeartbeatStorageTest, SizeLimitIsInclusive) {
  HeartbeatStorage storage(identity_, logger_);
  std::string contents = Encoded(SampleLog("2024-01-01"));
  contents.resize(kMaxHeartbeatFileSize, '\0');  // trailing bytes are ignored
  testing::WriteFileBytes(FilePath(), contents);
  HeartbeatLog log;
  ASSERT_TRUE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, SampleLog("2024-01-01"));

  contents.push_back('\0');
  testing::WriteFileBytes(FilePath(), contents);
  log = HeartbeatLog();
  EXPECT_FALSE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, HeartbeatLog());
  EXPECT_THAT(log_.lines(),
              ElementsAre("ERROR: '" + FilePath() + "' is too large to read."));
}

TEST_F(HeartbeatStorageTest, MissingFileFailsTheRead) {
  HeartbeatStorage storage(identity_, logger_);
  testing::RemovePath(FilePath());
  HeartbeatLog log = SampleLog("2024-01-01");
  EXPECT_FALSE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, SampleLog("2024-01-01"));
  EXPECT_THAT(log_.lines(), ElementsAre("ERROR: Unable to open '" + FilePath() +
                                        "' for reading."));
}

// A read that fails once the file is open (a device error) must not pass for
// an empty record: the next write would then replace the stored history.
TEST_F(HeartbeatStorageTest, ReadFailingAfterTheOpenFailsTheRead) {
  HeartbeatStorage storage(identity_, logger_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  const long long size =
      static_cast<long long>(testing::ReadFileBytes(FilePath()).size());
  for (long long cut : {0LL, 1LL, size / 2, size - 1}) {
    internal::SetReadFaultForTesting(cut);
    HeartbeatLog log = SampleLog("2024-01-02");
    EXPECT_FALSE(storage.ReadHeartbeats(&log)) << cut;
    EXPECT_EQ(log.last_logged_date, "2024-01-02") << cut;
    EXPECT_EQ(log.heartbeats, SampleLog("2024-01-02").heartbeats) << cut;
  }
  // A fault at the file's size leaves the read whole.
  internal::SetReadFaultForTesting(size);
  HeartbeatLog log;
  EXPECT_TRUE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, SampleLog("2024-01-01"));
  const std::string refused = "ERROR: Unable to read '" + FilePath() + "'.";
  EXPECT_THAT(log_.lines(), ElementsAre(refused, refused, refused, refused));
}

TEST_F(HeartbeatStorageTest, ReadOnlyFileRefusesTheWriteAndKeepsItsRecord) {
  HeartbeatStorage storage(identity_, logger_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  {
    testing::ScopedReadOnlyFile read_only(FilePath());
    if (!read_only.effective()) GTEST_SKIP() << "cannot make files read-only";
    EXPECT_FALSE(storage.WriteHeartbeats(SampleLog("2024-01-02")));
    HeartbeatLog log;
    ASSERT_TRUE(storage.ReadHeartbeats(&log));  // reading is still allowed
    EXPECT_EQ(log, SampleLog("2024-01-01"));
  }
  EXPECT_THAT(log_.lines(), ElementsAre("ERROR: Unable to open '" + FilePath() +
                                        "' for writing."));
  EXPECT_THAT(OwnFiles(),
              ElementsAre(HeartbeatStorage::FileNameFor(identity_)));
}

TEST_F(HeartbeatStorageTest, LockedFileRefusesTheWrite) {
  HeartbeatStorage storage(identity_, logger_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  {
    testing::ScopedExclusiveFileLock lock(FilePath());
    if (!lock.effective()) GTEST_SKIP() << "no mandatory file locks here";
    EXPECT_FALSE(storage.WriteHeartbeats(SampleLog("2024-01-02")));
  }
  EXPECT_THAT(log_.lines(), ElementsAre("ERROR: Unable to open '" + FilePath() +
                                        "' for writing."));
  HeartbeatLog log;
  ASSERT_TRUE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, SampleLog("2024-01-01"));
}

TEST_F(HeartbeatStorageTest, WriteFailingPartWayKeepsTheOldRecord) {
  HeartbeatStorage storage(identity_, logger_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  const std::string before = testing::ReadFileBytes(FilePath());
  const size_t new_size = Encoded(SampleLog("2024-01-02")).size();
  for (long long cut : {0LL, 1LL, 4LL, static_cast<long long>(new_size / 2),
                        static_cast<long long>(new_size - 1)}) {
    internal::SetWriteFaultForTesting(cut);
    EXPECT_FALSE(storage.WriteHeartbeats(SampleLog("2024-01-02"))) << cut;
    EXPECT_EQ(testing::ReadFileBytes(FilePath()), before) << cut;
  }
  internal::SetWriteFaultForTesting(-1);
  // No temporary file is left behind, and the next write succeeds.
  EXPECT_THAT(OwnFiles(),
              ElementsAre(HeartbeatStorage::FileNameFor(identity_)));
  EXPECT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-02")));
  // Regression: a write refused after the open was first not reported at
  // all, then reported as if the file could not be opened.
  const std::string refused = "ERROR: Unable to write '" + FilePath() +
                              "': the new record could not be written in "
                              "full (is the disk full?); the file keeps its "
                              "old record.";
  EXPECT_THAT(log_.lines(),
              ElementsAre(refused, refused, refused, refused, refused));
}

// Another program holding the file (a scanner, a reader without delete
// sharing) makes the swap of the new file into place fail for a moment.
TEST_F(HeartbeatStorageTest, BusySwapIsRetriedUntilTheWriteSucceeds) {
  HeartbeatStorage storage(identity_, logger_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  internal::SetSwapFaultForTesting(3);
  EXPECT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-02")));
  EXPECT_EQ(internal::SwapFaultsLeftForTesting(), 0);
  EXPECT_EQ(testing::ReadFileBytes(FilePath()),
            Encoded(SampleLog("2024-01-02")));
  EXPECT_THAT(OwnFiles(),
              ElementsAre(HeartbeatStorage::FileNameFor(identity_)));
  EXPECT_THAT(log_.lines(), ElementsAre());
}

// Regression: a swap refused throughout failed the write without a word, and
// then with the line of a file that cannot be opened.
TEST_F(HeartbeatStorageTest, SwapBusyThroughEveryRetryRefusesTheWrite) {
  constexpr int kFaults = 1000;
  HeartbeatStorage storage(identity_, logger_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  internal::SetSwapFaultForTesting(kFaults);
  EXPECT_FALSE(storage.WriteHeartbeats(SampleLog("2024-01-02")));
  const int attempts = kFaults - internal::SwapFaultsLeftForTesting();
  internal::SetSwapFaultForTesting(0);
  // Retried, with pauses that grow rather than a tight loop.
  EXPECT_GT(attempts, 2);
  EXPECT_LT(attempts, 30);
  EXPECT_EQ(testing::ReadFileBytes(FilePath()),
            Encoded(SampleLog("2024-01-01")));
  EXPECT_THAT(OwnFiles(),
              ElementsAre(HeartbeatStorage::FileNameFor(identity_)));
  EXPECT_THAT(log_.lines(),
              ElementsAre("ERROR: Unable to replace '" + FilePath() +
                          "': another program kept it in use; the file keeps "
                          "its old record."));
}

// A caller that stopped waiting for a write (see CommitGate) must find the
// file as it was: the write is withdrawn without a report or a leftover.
TEST_F(HeartbeatStorageTest, WriteThroughAnAbandonedGateIsWithdrawn) {
  HeartbeatStorage storage(identity_, logger_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  const std::string before = testing::ReadFileBytes(FilePath());
  internal::CommitGate gate;
  ASSERT_TRUE(gate.Abandon());
  EXPECT_FALSE(storage.WriteHeartbeats(SampleLog("2024-01-02"), &gate));
  EXPECT_EQ(testing::ReadFileBytes(FilePath()), before);
  EXPECT_THAT(OwnFiles(),
              ElementsAre(HeartbeatStorage::FileNameFor(identity_)));
  EXPECT_THAT(log_.lines(), ElementsAre());
  // An open gate lets the write through and is committed by it.
  internal::CommitGate open_gate;
  EXPECT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-02"), &open_gate));
  EXPECT_FALSE(open_gate.Abandon());
}

// A writer that died mid-write leaves its temporary file beside the heartbeat
// file. The next successful write removes those whose writer is gone, or,
// where the writer cannot be told (an id no process can have), those older
// than an hour, and those of this process's id that no write has in flight
// (an earlier process had the id); a running writer's file and other files
// stay.
TEST_F(HeartbeatStorageTest, SuccessfulWriteRemovesCrashedWritersTempFiles) {
  testing::ScopedChildProcess running, ended;
  ASSERT_TRUE(running.started() && ended.started());
  ended.End();
  HeartbeatStorage storage(identity_, logger_);
  const std::string base = HeartbeatStorage::FileNameFor(identity_);
  const std::string unknown_writer = "99999999999";
  const struct {
    std::string name;
    bool old;
    bool removed;
  } cases[] = {
      {base + "." + std::to_string(ended.id()) + "-7.tmp", false, true},
      {base + "." + unknown_writer + "-1.tmp", true, true},
      {base + "." + unknown_writer + "-2.tmp", false, false},
      {base + "." + std::to_string(running.id()) + "-1.tmp", true, false},
      // Regression: files of this process's id were taken for a running
      // writer's and never removed.
      {base + "." + std::to_string(internal::CurrentProcessId()) +
           "-999999.tmp",
       false, true},
      // Not temporary files of this heartbeat file.
      {base + "x." + std::to_string(ended.id()) + "-1.tmp", true, false},
      {base + "." + std::to_string(ended.id()) + "-1.tmp.keep", true, false},
      {base + "." + std::to_string(ended.id()) + ".tmp", true, false},
      {base + ".-1.tmp", true, false},
  };
  for (const auto& c : cases) {
    testing::WriteFileBytes(directory_ + "/" + c.name, "partial");
    if (c.old) {
      testing::SetWrittenAgo(directory_ + "/" + c.name, std::chrono::hours(2));
    }
  }
  // A refused write removes nothing.
  internal::SetWriteFaultForTesting(1);
  EXPECT_FALSE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  internal::SetWriteFaultForTesting(-1);
  for (const auto& c : cases) {
    EXPECT_TRUE(testing::FileExists(directory_ + "/" + c.name)) << c.name;
  }
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  for (const auto& c : cases) {
    EXPECT_EQ(testing::FileExists(directory_ + "/" + c.name), !c.removed)
        << c.name;
  }
  HeartbeatLog log;
  ASSERT_TRUE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, SampleLog("2024-01-01"));
}

// Regression: after a restart that got the id of a process which crashed
// mid-write, the serials of temporary names started again at the crashed
// one's, and the first write failed on the existing name, on every restart.
TEST_F(HeartbeatStorageTest, LeftoversWithThisProcessIdNeitherFailNorStay) {
  HeartbeatStorage storage(identity_, logger_);
  const std::string base = HeartbeatStorage::FileNameFor(identity_);
  const std::string own_id = std::to_string(internal::CurrentProcessId());
  const std::vector<std::string> leftovers = {
      base + "." + own_id + "-1.tmp", base + "." + own_id + "-2.tmp",
      base + "." + own_id + "-3.tmp", base + "." + own_id + "-5.tmp"};
  for (const std::string& name : leftovers) {
    testing::WriteFileBytes(directory_ + "/" + name, "partial");
  }
  internal::RestartTemporarySerialsForTesting();
  EXPECT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  EXPECT_THAT(log_.lines(), ElementsAre());
  EXPECT_THAT(OwnFiles(), ElementsAre(base));
  HeartbeatLog log;
  ASSERT_TRUE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, SampleLog("2024-01-01"));
}

// Regression: a write whose temporary name was taken by a leftover of this
// process's id gave up ("Unable to open ... for writing") when another
// thread's sweep removed the leftover between the refused create and the
// check whether the name exists.
TEST_F(HeartbeatStorageTest, LeftoverRemovedBetweenCreateAndCheckIsPassedOver) {
  HeartbeatStorage storage(identity_, logger_);
  const std::string base = HeartbeatStorage::FileNameFor(identity_);
  const std::string leftover = directory_ + "/" + base + "." +
                               std::to_string(internal::CurrentProcessId()) +
                               "-1.tmp";
  testing::WriteFileBytes(leftover, "partial");
  internal::RestartTemporarySerialsForTesting();
  int refused = 0;
  internal::SetReplaceStageHookForTesting([&](internal::ReplaceStage stage) {
    if (stage != internal::ReplaceStage::kNameRefused) return;
    ++refused;
    testing::RemovePath(leftover);  // as the other thread's sweep does
  });
  EXPECT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  internal::SetReplaceStageHookForTesting(nullptr);
  EXPECT_EQ(refused, 1);
  EXPECT_THAT(log_.lines(), ElementsAre());
  EXPECT_EQ(testing::ReadFileBytes(FilePath()),
            Encoded(SampleLog("2024-01-01")));
  EXPECT_THAT(OwnFiles(), ElementsAre(base));
}

// Regression: the check that the file is writable created a missing file,
// empty, even when the replacement was then refused or withdrawn.
TEST_F(HeartbeatStorageTest, RefusedWriteLeavesAMissingFileMissing) {
  enum class Refusal { kPartWayWrite, kSwapBusyThroughout, kWithdrawn };
  const Refusal refusals[] = {Refusal::kPartWayWrite,
                              Refusal::kSwapBusyThroughout,
                              Refusal::kWithdrawn};
  HeartbeatStorage storage(identity_, logger_);
  for (Refusal refusal : refusals) {
    SCOPED_TRACE(static_cast<int>(refusal));
    testing::RemovePath(FilePath());
    internal::CommitGate gate;
    switch (refusal) {
      case Refusal::kPartWayWrite:
        internal::SetWriteFaultForTesting(3);
        break;
      case Refusal::kSwapBusyThroughout:
        internal::SetSwapFaultForTesting(1000);
        break;
      case Refusal::kWithdrawn:
        ASSERT_TRUE(gate.Abandon());
        break;
    }
    EXPECT_FALSE(storage.WriteHeartbeats(SampleLog("2024-01-02"), &gate));
    internal::SetWriteFaultForTesting(-1);
    internal::SetSwapFaultForTesting(0);
    EXPECT_FALSE(testing::FileExists(FilePath()));
    EXPECT_THAT(OwnFiles(), ElementsAre());
  }
  // A write that succeeds makes the file.
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-02")));
  EXPECT_EQ(testing::ReadFileBytes(FilePath()),
            Encoded(SampleLog("2024-01-02")));
}

TEST_F(HeartbeatStorageTest, IdentityThatIsNotUtf8StillNamesOneFile) {
  identity_ = "bad\xff" + identity_;
  HeartbeatStorage storage(identity_, logger_);
  ASSERT_TRUE(storage.WriteHeartbeats(SampleLog("2024-01-01")));
  HeartbeatLog log;
  ASSERT_TRUE(HeartbeatStorage(identity_, logger_).ReadHeartbeats(&log));
  EXPECT_EQ(log, SampleLog("2024-01-01"));
  EXPECT_THAT(log_.lines(), ElementsAre());
  testing::RemovePath(NativeToUtf8(storage.path().data(),
                                   static_cast<int>(storage.path().size())));
}

TEST_F(HeartbeatStorageTest, ForFileReadsAnyPathWithoutCreatingIt) {
  testing::ScopedTempDir dir;
  const std::string path = dir.Child("record \xc3\xa9.bin");
  HeartbeatStorage storage =
      HeartbeatStorage::ForFile(Utf8ToNative(path), logger_);
  EXPECT_FALSE(testing::FileExists(path));
  HeartbeatLog log;
  EXPECT_FALSE(storage.ReadHeartbeats(&log));
  testing::WriteFileBytes(path, Encoded(SampleLog("2024-04-04")));
  ASSERT_TRUE(storage.ReadHeartbeats(&log));
  EXPECT_EQ(log, SampleLog("2024-04-04"));
  EXPECT_EQ(storage.path_utf8(), path);
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
