// Special files where a configuration or heartbeat file is expected: a FIFO
// must not block the reader, and is refused like a missing file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app_core/app_options.h"
#include "app_core/heartbeat_storage.h"
#include "app_core/testing/log_capture.h"
#include "app_core/testing/temp_dir.h"
#include "util/logger.h"
#include "util/text_conversion.h"

namespace firebase {
namespace {

TEST(SpecialFilesTest, FifoIsRefusedWithoutBlocking) {
  testing::ScopedLogCapture log;
  testing::ScopedTempDir dir;
  const std::string fifo = dir.Child("google-services.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadConfigFile(fifo.c_str(), nullptr));

  Logger logger(&SystemLogger::Instance());
  heartbeat::HeartbeatStorage storage =
      heartbeat::HeartbeatStorage::ForFile(Utf8ToNative(fifo), logger);
  heartbeat::HeartbeatLog record;
  EXPECT_FALSE(storage.ReadHeartbeats(&record));
  EXPECT_FALSE(storage.WriteHeartbeats(record));
  EXPECT_TRUE(
      log.Contains("ERROR: Unable to open '" + fifo + "' for reading."));
}

}  // namespace
}  // namespace firebase
