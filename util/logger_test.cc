// The logger chain: an app logger's own level, then the process-wide one.
#include "util/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace firebase {
namespace {

// Stores prefix and text as one string, so a single comparison checks level and message together.
void Collect(LogSeverity level, const char* message, void* user_data) {
  static_cast<std::vector<std::string>*>(user_data)->push_back(
      std::string(LogSeverityPrefix(level)) + message);
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallLogSink(Collect, &lines_); }
  void TearDown() override {
    InstallLogSink(nullptr, nullptr);
    SetLogThreshold(kSeverityInfo);
  }
  std::vector<std::string> lines_;
};

TEST_F(LoggerTest, AppLoggerStillHonoursTheProcessThreshold) {
  Logger logger(&SystemLogger::Instance());
  EXPECT_EQ(logger.GetThreshold(), kSeverityVerbose);
  // Passes the logger's verbose level in LogAtV, then stops in EmitMessageV because the process
  // threshold is still info.
  logger.LogAtDebug("dropped by the process level");
  logger.LogAtWarning("kept %d", 1);
  EXPECT_EQ(lines_, std::vector<std::string>{"WARNING: kept 1"});
}

TEST_F(LoggerTest, OwnThresholdFiltersFirst) {
  Logger logger(&SystemLogger::Instance());
  // Warning is below error, so LogAtV drops it before the parent is asked; error equals the
  // threshold and passes.
  logger.SetThreshold(kSeverityError);
  logger.LogAtWarning("dropped by the logger");
  logger.LogAt(kSeverityError, "kept");
  EXPECT_EQ(lines_, std::vector<std::string>{"ERROR: kept"});
}

TEST_F(LoggerTest, SystemLoggerThresholdIsTheProcessThreshold) {
  // Changes the process-wide threshold itself, which TearDown puts back to info.
  SystemLogger::Instance().SetThreshold(kSeverityDebug);
  EXPECT_EQ(GetLogThreshold(), kSeverityDebug);
  Logger logger(&SystemLogger::Instance());
  logger.LogAtDebug("now visible");
  EXPECT_EQ(lines_, std::vector<std::string>{"DEBUG: now visible"});
}

TEST_F(LoggerTest, ChainOfLoggersForwardsToTheRoot) {
  Logger parent(&SystemLogger::Instance());
  Logger child(&parent);
  parent.SetThreshold(kSeverityWarning);
  // Info passes the child's verbose level but is below the parent's warning; assert passes both
  // and then the process's info level.
  child.LogAtInfo("dropped by the parent");
  child.LogAtAssert("assert %s", "reaches the sink");
  EXPECT_EQ(lines_,
            std::vector<std::string>{"ASSERT: assert reaches the sink"});
}

}  // namespace
}  // namespace firebase
