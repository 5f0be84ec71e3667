// A file standing where the "firebase-heartbeat" directory must be, in a
// local application data folder made for this test alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app_core/heartbeat_storage.h"
#include "app_core/testing/log_capture.h"
#include "app_core/testing/temp_dir.h"
#include "util/app_data_dir.h"
#include "util/logger.h"
#include "util/testing/local_app_data_override.h"

namespace firebase {
namespace heartbeat {
namespace {

using ::testing::ElementsAre;

TEST(HeartbeatStorageBlockedTest,
     FileInPlaceOfTheDirectoryFailsEveryOperation) {
  firebase::testing::ScopedPrivateLocalAppData private_data;
  ASSERT_FALSE(private_data.path().empty());
  const std::string directory = AppDataDir("firebase-heartbeat", false);
  ASSERT_FALSE(directory.empty());
  // Clears whatever stands at the path, so that a plain file can take the directory's name.
  testing::RemovePath(directory);
  testing::WriteFileBytes(directory, "not a directory");

  testing::ScopedLogCapture log;
  Logger logger(&SystemLogger::Instance());
  HeartbeatStorage storage(".__FIRAPP_DEFAULT", logger);
  EXPECT_EQ(storage.path(), L"");
  // Gets a date before the failing read, so that the check below can tell an untouched record from
  // one reset to empty.
  HeartbeatLog record;
  record.last_logged_date = "2024-01-01";
  EXPECT_FALSE(storage.ReadHeartbeats(&record));
  EXPECT_FALSE(storage.WriteHeartbeats(record));
  EXPECT_EQ(record.last_logged_date, "2024-01-01");
  // The constructor adds two lines, one for the directory and one for the open with an empty path;
  // the read and the write add one each. ElementsAre also fails on an extra line or another order.
  EXPECT_THAT(log.lines(),
              ElementsAre("ERROR: Could not create directory " + directory +
                              ": non-directory already exists",
                          "ERROR: Unable to open ''.",
                          "ERROR: Unable to open '' for reading.",
                          "ERROR: Unable to open '' for writing."));
  // The failed operations must not have removed or rewritten the blocking file.
  EXPECT_EQ(testing::ReadFileBytes(directory), "not a directory");
  testing::RemovePath(directory);
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
