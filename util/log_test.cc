// The process-wide logging facility: threshold, sink, truncation, assert.
#include "util/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "util/log_assert.h"

#ifdef _WIN32
#include <io.h>
#define dup2 _dup2
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace firebase {
namespace {

struct Captured {
  LogSeverity level;
  std::string message;
  void* user_data;
};

// Gets its vector back from user_data, so the pointer installed with this sink must point at a
// vector of Captured.
void CapturingSink(LogSeverity level, const char* message, void* user_data) {
  static_cast<std::vector<Captured>*>(user_data)->push_back(
      {level, message, user_data});
}

// Installs a capturing sink for one test and restores the defaults after.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallLogSink(CapturingSink, &captured_); }
  // Sink and threshold are process-wide: left in place, the sink would write into a destroyed
  // captured_ and a changed threshold would carry over into later tests.
  void TearDown() override {
    InstallLogSink(nullptr, nullptr);
    SetLogThreshold(kSeverityInfo);
  }
  std::vector<Captured> captured_;
};

// LogAtInfo alone gets through, which also shows that a message exactly at the threshold is
// delivered.
TEST_F(LogTest, MessagesBelowTheInitialThresholdAreDropped) {
  LogAtDebug("debug %d", 1);
  LogAt(kSeverityVerbose, "verbose");
  LogAt(kSeverityDebug, "debug");
  EXPECT_TRUE(captured_.empty());
  LogAtInfo("info %s", "text");
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0].level, kSeverityInfo);
  EXPECT_EQ(captured_[0].message, "info text");
  EXPECT_EQ(captured_[0].user_data, &captured_);
}

TEST_F(LogTest, LoweredThresholdDeliversVerbose) {
  SetLogThreshold(kSeverityVerbose);
  EXPECT_EQ(GetLogThreshold(), kSeverityVerbose);
  LogAt(kSeverityVerbose, "v");
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0].level, kSeverityVerbose);
}

TEST_F(LogTest, ThresholdAboveAssertDropsAssertions) {
  // One past kSeverityAssert is no named severity; the cast gives a threshold that even an
  // assertion is below.
  SetLogThreshold(static_cast<LogSeverity>(kSeverityAssert + 1));
  LogAtAssert("dropped");
  EXPECT_TRUE(captured_.empty());
}

TEST_F(LogTest, LongMessageIsCutTo510Characters) {
  const std::string long_text(600, 'x');
  LogAtWarning("%s", long_text.c_str());
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0].message, std::string(510, 'x'));
}

// Reaching the checks after LogAtAssert is what is tested: ending the process is the default
// sink's doing, not the logging call's.
TEST_F(LogTest, AssertUnderCustomSinkReturns) {
  LogAtAssert("still %s", "running");
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0].level, kSeverityAssert);
}

// Null replaces the sink function with the default, while the pointer given beside it is stored as
// it is.
TEST_F(LogTest, NullSinkRestoresDefaultAndKeepsUserData) {
  int token = 0;
  InstallLogSink(nullptr, &token);
  void* user_data = nullptr;
  EXPECT_EQ(CurrentLogSink(&user_data), &StandardLogSink);
  EXPECT_EQ(user_data, &token);
}

// The lookup still returns the sink; the null argument is reported through that same sink as an
// assertion.
TEST_F(LogTest, CurrentLogSinkWithoutOutParameterIsAnAssertion) {
  EXPECT_EQ(CurrentLogSink(nullptr), &CapturingSink);
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0].level, kSeverityAssert);
  EXPECT_EQ(captured_[0].message, "callback_data");
}

TEST_F(LogTest, AssertionShapes) {
  int value = 3;
  EXPECT_TRUE(FIREBASE_CHECK(value == 3));
  EXPECT_FALSE(FIREBASE_CHECK(value == 4));
  EXPECT_FALSE(FIREBASE_CHECK_MESSAGE(value > 5, "value was %d", value));
  // The passing check logs nothing, value == 4 logs one entry, and the failing check with a
  // message logs two: the expression at error level, then the formatted text at assert level.
  ASSERT_EQ(captured_.size(), 3u);
  EXPECT_EQ(captured_[0].level, kSeverityAssert);
  EXPECT_EQ(captured_[0].message, "value == 4");
  EXPECT_EQ(captured_[1].level, kSeverityError);
  EXPECT_EQ(captured_[1].message, "value > 5");
  EXPECT_EQ(captured_[2].level, kSeverityAssert);
  EXPECT_EQ(captured_[2].message, "value was 3");
}

// A sink that logs again on the same thread must not block.
TEST_F(LogTest, SinkMayLogAgain) {
  // Static so that the lambda can use it without a capture; a capturing lambda would not convert
  // to the sink's function pointer.
  static std::vector<std::string>* seen;
  std::vector<std::string> messages;
  seen = &messages;
  InstallLogSink(
      [](LogSeverity level, const char* message, void*) {
        seen->push_back(message);
        // The nested message is at info level, so it does not log again and the recursion stops
        // there.
        if (level == kSeverityWarning) LogAtInfo("nested");
      },
      nullptr);
  LogAtWarning("outer");
  EXPECT_THAT(messages, ::testing::ElementsAre("outer", "nested"));
}

// Uses no fixture, so it needs the default sink and the info threshold to be in force.
TEST(StandardLogSinkTest, WritesPrefixedLineToStandardOutput) {
  ::testing::internal::CaptureStdout();
  LogAtInfo("hello %d", 7);
  LogAtDebug("hidden");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "INFO: hello 7\n");
}

TEST(StandardLogSinkTest, PrefixesFollowTheLevels) {
  const char* expected[] = {
      "VERBOSE: ", "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "ASSERT: "};
  // The level's number is the index into expected, so the array must follow the enumerators'
  // order, from 0 for verbose to 5 for assert.
  for (int level = kSeverityVerbose; level <= kSeverityAssert; ++level) {
    EXPECT_STREQ(LogSeverityPrefix(static_cast<LogSeverity>(level)),
                 expected[level]);
  }
}

TEST(StandardLogSinkDeathTest, AssertWritesTheLineThenEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        // Death tests read standard error; the line goes to standard output.
        dup2(fileno(stderr), fileno(stdout));
        InstallLogSink(nullptr, nullptr);
        LogAtAssert("fatal %s", "condition");
      },
      "ASSERT: fatal condition");
}

}  // namespace
}  // namespace firebase
