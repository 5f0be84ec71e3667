// The heartbeat file in the real local application data folder: its name,
// creation, reads of odd contents, refusals, and replacement that never
// leaves a damaged file.
#include "app_core/heartbeat_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_core/internal/native_file.h"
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
    testing::RemovePath(directory_ + "/" +
                        HeartbeatStorage::FileNameFor(identity_));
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
  EXPECT_THAT(log_.lines(), ElementsAre());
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
