// The heartbeat controller against the real heartbeat file: once per day per
// file, 30 dates per agent, retries after failures, and the take operations
// with their throttle, daily limits and 300 ms wait.
#include "app_core/heartbeat_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_core/heartbeat_payload.h"
#include "app_core/internal/native_file.h"
#include "app_core/internal/process_liveness.h"
#include "app_core/library_registry.h"
#include "app_core/testing/file_faults.h"
#include "app_core/testing/heartbeat_fixture.h"
#include "app_core/testing/log_capture.h"
#include "app_core/testing/temp_dir.h"
#include "util/logger.h"

namespace firebase {
namespace heartbeat {
namespace {

using ::testing::ElementsAre;
using testing::FakeClock;
using testing::FakeDateProvider;
using testing::PollHeartbeatFile;
using testing::ReadHeartbeatFile;
using testing::WriteHeartbeatFile;

constexpr char kAgent[] = "fire-cpp/11.10.0 test-suite/1";

class HeartbeatControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyLibraryRegistry();
    AddLibrariesFromAgentText(kAgent);
    identity_ = "com.orvella.controller." + testing::UniqueName("c");
  }
  void TearDown() override {
    internal::SetReadFaultForTesting(-1);
    DestroyLibraryRegistry();
    testing::RemovePath(testing::HeartbeatFilePath(identity_));
  }

  std::unique_ptr<HeartbeatController> MakeController() {
    return std::make_unique<HeartbeatController>(
        identity_, logger_, dates_, [this] { return clock_.Now(); });
  }
  // Schedules today's heartbeat and waits until it has been handled: a
  // second request queued behind it starts only when the first has finished.
  // When the first one logged, the second stops at the cached date without
  // touching the file.
  void RecordAndWait(HeartbeatController& controller) {
    const int calls = dates_->calls();
    controller.RecordHeartbeat();
    controller.RecordHeartbeat();
    ASSERT_TRUE(testing::WaitFor([&] { return dates_->calls() >= calls + 2; }));
  }
  void RecordWithNewController() { RecordAndWait(*MakeController()); }

  testing::ScopedLogCapture log_;
  std::shared_ptr<Logger> logger_ =
      std::make_shared<Logger>(&SystemLogger::Instance());
  std::shared_ptr<FakeDateProvider> dates_ =
      std::make_shared<FakeDateProvider>("2024-03-10");
  FakeClock clock_;
  std::string identity_;
};

TEST(DateProviderTest, UtcDatesOfKnownTimes) {
  const struct {
    int64_t seconds;
    const char* date;
  } cases[] = {
      {0, "1970-01-01"},
      {86399, "1970-01-01"},
      {86400, "1970-01-02"},
      {951782400, "2000-02-29"},
      {1709251199, "2024-02-29"},
      {1709251200, "2024-03-01"},
      {4102444800, "2100-01-01"},
      {-1, "1969-12-31"},
      {253402300799, "9999-12-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(UtcDateOf(c.seconds), c.date);
  const std::string before = UtcDateOf(CurrentCalendarTime());
  const std::string today = DateProviderImpl().CurrentDate();
  const std::string after = UtcDateOf(CurrentCalendarTime());
  EXPECT_TRUE(today == before || today == after) << today;
  EXPECT_EQ(today.size(), 10u);
}

TEST_F(HeartbeatControllerTest, FirstHeartbeatCreatesTheFileAndLogsToday) {
  std::unique_ptr<HeartbeatController> controller = MakeController();
  EXPECT_TRUE(testing::FileExists(testing::HeartbeatFilePath(identity_)));
  RecordAndWait(*controller);
  const HeartbeatLog log = ReadHeartbeatFile(identity_);
  EXPECT_EQ(log.last_logged_date, "2024-03-10");
  ASSERT_EQ(log.heartbeats.size(), 1u);
  EXPECT_THAT(log.heartbeats.at(kAgent), ElementsAre("2024-03-10"));
  EXPECT_THAT(log_.lines(), ElementsAre());
}

TEST_F(HeartbeatControllerTest, NewRunOnTheSameDayLeavesTheFileUnchanged) {
  RecordWithNewController();
  const std::string before =
      testing::ReadFileBytes(testing::HeartbeatFilePath(identity_));
  // Another user agent on the same day is not recorded.
  AddLibraryVersion("another-lib", "2");
  RecordWithNewController();
  EXPECT_EQ(testing::ReadFileBytes(testing::HeartbeatFilePath(identity_)),
            before);
}

TEST_F(HeartbeatControllerTest, SecondCallOnTheSameDayDoesNotReadTheFile) {
  std::unique_ptr<HeartbeatController> controller = MakeController();
  RecordAndWait(*controller);
  ASSERT_EQ(ReadHeartbeatFile(identity_).last_logged_date, "2024-03-10");
  // Were the file read again, its absence would be reported. A day before
  // the logged one (the clock was set back) counts as logged as well.
  testing::RemovePath(testing::HeartbeatFilePath(identity_));
  for (const char* today : {"2024-03-10", "2024-03-09"}) {
    dates_->set_date(today);
    RecordAndWait(*controller);
  }
  EXPECT_THAT(log_.lines(), ElementsAre());
}

// A file logged today, or on a later day (the clock was set back), is left
// as it is by a new run; one logged before today gets today's date.
TEST_F(HeartbeatControllerTest, FileLoggedTodayOrLaterIsLeftAsItIs) {
  const struct {
    const char* last_logged_date;
    bool logs_today;
  } cases[] = {
      {"2024-03-09", true},
      {"2024-03-10", false},
      {"2024-03-11", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_logged_date);
    HeartbeatLog stored;
    stored.last_logged_date = c.last_logged_date;
    stored.heartbeats[kAgent] = {"2024-03-01"};
    std::unique_ptr<HeartbeatController> controller = MakeController();
    WriteHeartbeatFile(identity_, stored);
    RecordAndWait(*controller);
    const HeartbeatLog log = ReadHeartbeatFile(identity_);
    if (c.logs_today) {
      EXPECT_EQ(log.last_logged_date, "2024-03-10");
      EXPECT_THAT(log.heartbeats.at(kAgent),
                  ElementsAre("2024-03-01", "2024-03-10"));
    } else {
      EXPECT_EQ(log.last_logged_date, c.last_logged_date);
      EXPECT_EQ(log.heartbeats, stored.heartbeats);
    }
  }
}

// A new day's date is added; when that makes more than 30, the oldest date
// goes, one per day (a longer list written elsewhere shrinks no faster).
TEST_F(HeartbeatControllerTest, DatesPerAgentAreCappedAtThirty) {
  const struct {
    int stored;
    size_t kept;
    bool oldest_kept;
  } cases[] = {
      {29, 30, true},
      {30, 30, false},
      {31, 31, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    HeartbeatLog stored;
    stored.last_logged_date = "2024-03-09";
    std::vector<std::string>& dates = stored.heartbeats[kAgent];
    for (int day = 1; day <= c.stored; ++day) {
      dates.push_back(UtcDateOf(1700000000 + day * 86400));
    }
    stored.heartbeats["older-agent/1"] = {"2023-01-01"};
    std::unique_ptr<HeartbeatController> controller = MakeController();
    WriteHeartbeatFile(identity_, stored);
    RecordAndWait(*controller);

    std::vector<std::string> expected(dates.begin() + (c.oldest_kept ? 0 : 1),
                                      dates.end());
    expected.push_back("2024-03-10");
    ASSERT_EQ(expected.size(), c.kept);
    const HeartbeatLog log = ReadHeartbeatFile(identity_);
    EXPECT_EQ(log.heartbeats.at(kAgent), expected);
    EXPECT_EQ(log.last_logged_date, "2024-03-10");
    EXPECT_THAT(log.heartbeats.at("older-agent/1"), ElementsAre("2023-01-01"));
  }
}

TEST_F(HeartbeatControllerTest, NewDayAddsTodayForTheCurrentAgent) {
  RecordWithNewController();
  dates_->set_date("2024-03-11");
  AddLibraryVersion("another-lib", "2");
  RecordWithNewController();
  const HeartbeatLog log = ReadHeartbeatFile(identity_);
  EXPECT_EQ(log.last_logged_date, "2024-03-11");
  EXPECT_THAT(log.heartbeats.at(kAgent), ElementsAre("2024-03-10"));
  EXPECT_THAT(log.heartbeats.at("another-lib/2 " + std::string(kAgent)),
              ElementsAre("2024-03-11"));
}

TEST_F(HeartbeatControllerTest, FailedWriteIsRetriedByTheNextRecord) {
  std::unique_ptr<HeartbeatController> controller = MakeController();
  const std::string path = testing::HeartbeatFilePath(identity_);
  {
    testing::ScopedReadOnlyFile read_only(path);
    if (!read_only.effective()) GTEST_SKIP() << "cannot make files read-only";
    controller->RecordHeartbeat();
    // The report is the last thing the failing task does.
    ASSERT_TRUE(testing::WaitFor([this] { return !log_.lines().empty(); }));
  }
  EXPECT_THAT(log_.lines(),
              ElementsAre("ERROR: Unable to open '" + path + "' for writing."));
  EXPECT_EQ(testing::ReadFileBytes(path), "");
  controller->RecordHeartbeat();
  EXPECT_TRUE(testing::WaitFor([this] {
    return PollHeartbeatFile(identity_).last_logged_date == "2024-03-10";
  }));
}

// Regression guard: a read that failed after the open, taken for an empty
// record, made the day's write replace the stored history.
TEST_F(HeartbeatControllerTest, FailedReadLeavesTheFileAndIsRetried) {
  HeartbeatLog stored;
  stored.last_logged_date = "2024-03-09";
  stored.heartbeats[kAgent] = {"2024-03-08", "2024-03-09"};
  std::unique_ptr<HeartbeatController> controller = MakeController();
  WriteHeartbeatFile(identity_, stored);
  const std::string path = testing::HeartbeatFilePath(identity_);
  const std::string before = testing::ReadFileBytes(path);
  internal::SetReadFaultForTesting(1);
  RecordAndWait(*controller);
  controller.reset();  // joins the worker: both requests have been handled
  internal::SetReadFaultForTesting(-1);
  EXPECT_EQ(testing::ReadFileBytes(path), before);
  const std::string refused = "ERROR: Unable to read '" + path + "'.";
  EXPECT_THAT(log_.lines(), ElementsAre(refused, refused));
  RecordWithNewController();
  EXPECT_THAT(ReadHeartbeatFile(identity_).heartbeats.at(kAgent),
              ElementsAre("2024-03-08", "2024-03-09", "2024-03-10"));
}

// Runs |take| on a thread of its own and waits up to |limit| for its text;
// false when it has not returned by then (the thread is left behind).
bool ReturnsWithin(std::chrono::seconds limit,
                   std::function<std::string()> take, std::string* text) {
  struct Outcome {
    std::mutex lock;
    std::condition_variable returned;
    bool done = false;  // guarded by lock
    std::string text;   // guarded by lock
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread([outcome, take = std::move(take)] {
    std::string taken = take();
    std::lock_guard<std::mutex> hold(outcome->lock);
    outcome->text = std::move(taken);
    outcome->done = true;
    outcome->returned.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(outcome->lock);
  if (!outcome->returned.wait_for(hold, limit, [&] { return outcome->done; })) {
    return false;
  }
  *text = outcome->text;
  return true;
}

class HeartbeatTakeTest : public HeartbeatControllerTest {
 protected:
  void SetUp() override {
    HeartbeatControllerTest::SetUp();
    controller_ = MakeController();
    WriteHeartbeatFile(identity_, StoredOn("2024-03-10"));
  }
  // Logged on |today| by kAgent, with older dates of two agents.
  static HeartbeatLog StoredOn(const std::string& today) {
    HeartbeatLog stored;
    stored.last_logged_date = today;
    stored.heartbeats[kAgent] = {"2024-03-08", today};
    stored.heartbeats["b-agent/2"] = {"2024-03-09"};
    return stored;
  }
  void TearDown() override {
    controller_.reset();
    internal::SetReplaceStageHookForTesting(nullptr);
    HeartbeatControllerTest::TearDown();
  }
  std::string Take(bool all) {
    return all ? controller_->TakeStoredHeartbeatsPayload()
               : controller_->TakeTodaysHeartbeatAgent();
  }
  std::unique_ptr<HeartbeatController> controller_;
};

TEST_F(HeartbeatTakeTest, PayloadCarriesEverythingAndEmptiesTheFile) {
  const std::string payload = controller_->TakeStoredHeartbeatsPayload();
  ASSERT_FALSE(payload.empty());
  EXPECT_LE(payload.size(), kMaxPayloadLength);
  EXPECT_EQ(payload.find('='), std::string::npos);
  EXPECT_EQ(UnpackPayload(payload),
            "{\"heartbeats\":[{\"agent\":\"b-agent/2\",\"dates\":[\"2024-03-"
            "09\"]},{\"agent\":\"fire-cpp/11.10.0 test-suite/1\",\"dates\":["
            "\"2024-03-08\",\"2024-03-10\"]}],\"version\":\"2\"}");
  const HeartbeatLog left = ReadHeartbeatFile(identity_);
  EXPECT_EQ(left.last_logged_date, "2024-03-10");
  EXPECT_TRUE(left.heartbeats.empty());
}

TEST_F(HeartbeatTakeTest, ThrottleRefusesWithoutTouchingTheFile) {
  ASSERT_FALSE(controller_->TakeStoredHeartbeatsPayload().empty());
  testing::RemovePath(testing::HeartbeatFilePath(identity_));
  clock_.Advance(10);
  EXPECT_EQ(controller_->TakeStoredHeartbeatsPayload(), "");
  clock_.Advance(19);  // 29 seconds after the first call
  EXPECT_EQ(controller_->TakeStoredHeartbeatsPayload(), "");
  controller_.reset();
  EXPECT_THAT(log_.lines(), ElementsAre());  // the file was never opened
}

TEST_F(HeartbeatTakeTest, PayloadIsTakenOncePerDay) {
  ASSERT_FALSE(controller_->TakeStoredHeartbeatsPayload().empty());
  WriteHeartbeatFile(identity_, [] {
    HeartbeatLog log;
    log.heartbeats["new/1"] = {"2024-03-10"};
    return log;
  }());
  clock_.Advance(30);  // exactly 30 seconds pass the throttle
  EXPECT_EQ(controller_->TakeStoredHeartbeatsPayload(), "");
  dates_->set_date("2024-03-11");
  clock_.Advance(30);
  EXPECT_FALSE(controller_->TakeStoredHeartbeatsPayload().empty());
}

// A second before 30 seconds have passed since the last effective take, the
// next one is refused without touching the file; at exactly 30 seconds, on a
// new day (so that nothing else refuses it), it takes.
TEST_F(HeartbeatTakeTest, ThrottleEndsAtExactlyThirtySeconds) {
  const std::string path = testing::HeartbeatFilePath(identity_);
  for (bool all : {true, false}) {
    SCOPED_TRACE(all ? "payload" : "today's agent");
    dates_->set_date("2024-03-10");
    WriteHeartbeatFile(identity_, StoredOn("2024-03-10"));
    controller_ = MakeController();
    ASSERT_FALSE(Take(all).empty());
    dates_->set_date("2024-03-11");
    WriteHeartbeatFile(identity_, StoredOn("2024-03-11"));
    const std::string before = testing::ReadFileBytes(path);
    clock_.Advance(29);
    EXPECT_EQ(Take(all), "");
    EXPECT_EQ(testing::ReadFileBytes(path), before);
    clock_.Advance(1);
    const std::string taken = Take(all);
    if (all) {
      EXPECT_FALSE(taken.empty());
    } else {
      EXPECT_EQ(taken, kAgent);
    }
    EXPECT_NE(testing::ReadFileBytes(path), before);
  }
}

// Once everything, or today's agent, was taken, the agent take refuses for
// the rest of the day and leaves the file as it is, even when today's date
// is back in the file (another run of the program logged it).
TEST_F(HeartbeatTakeTest, TodaysAgentIsNotTakenAgainTheSameDay) {
  const std::string path = testing::HeartbeatFilePath(identity_);
  for (bool all_first : {true, false}) {
    SCOPED_TRACE(all_first ? "after the payload" : "after today's agent");
    WriteHeartbeatFile(identity_, StoredOn("2024-03-10"));
    controller_ = MakeController();
    ASSERT_FALSE(Take(all_first).empty());
    HeartbeatLog relogged;
    relogged.last_logged_date = "2024-03-10";
    relogged.heartbeats["c-agent/3"] = {"2024-03-10"};
    WriteHeartbeatFile(identity_, relogged);
    const std::string before = testing::ReadFileBytes(path);
    clock_.Advance(60);  // well past the throttle
    EXPECT_EQ(controller_->TakeTodaysHeartbeatAgent(), "");
    EXPECT_EQ(testing::ReadFileBytes(path), before);
  }
}

TEST_F(HeartbeatTakeTest, TodaysAgentIsTakenOnce) {
  EXPECT_EQ(controller_->TakeTodaysHeartbeatAgent(), kAgent);
  HeartbeatLog left = ReadHeartbeatFile(identity_);
  EXPECT_THAT(left.heartbeats.at(kAgent), ElementsAre("2024-03-08"));
  EXPECT_THAT(left.heartbeats.at("b-agent/2"), ElementsAre("2024-03-09"));
  clock_.Advance(10);
  EXPECT_EQ(controller_->TakeTodaysHeartbeatAgent(), "");  // throttled
  clock_.Advance(60);
  EXPECT_EQ(controller_->TakeTodaysHeartbeatAgent(), "");  // taken today
  // Taking everything also ends today's agent.
  EXPECT_FALSE(controller_->TakeStoredHeartbeatsPayload().empty());
}

TEST_F(HeartbeatTakeTest, NothingStoredGivesEmptyText) {
  WriteHeartbeatFile(identity_, HeartbeatLog());
  EXPECT_EQ(controller_->TakeStoredHeartbeatsPayload(), "");
  EXPECT_EQ(controller_->TakeTodaysHeartbeatAgent(), "");
  // Each take started its 30 seconds all the same.
  WriteHeartbeatFile(identity_, StoredOn("2024-03-10"));
  clock_.Advance(29);
  EXPECT_EQ(controller_->TakeStoredHeartbeatsPayload(), "");
  EXPECT_EQ(controller_->TakeTodaysHeartbeatAgent(), "");
  clock_.Advance(1);
  EXPECT_EQ(controller_->TakeTodaysHeartbeatAgent(), kAgent);
  EXPECT_FALSE(controller_->TakeStoredHeartbeatsPayload().empty());
}

TEST_F(HeartbeatTakeTest, OversizedPayloadIsLostButTheFileIsCleared) {
  HeartbeatLog big;
  big.last_logged_date = "2024-03-10";
  std::mt19937 random(99);
  for (int i = 0; i < 40; ++i) {
    std::string agent;
    for (int k = 0; k < 40; ++k) agent += "0123456789abcdef"[random() % 16];
    big.heartbeats[agent] = {"2024-03-10"};
  }
  WriteHeartbeatFile(identity_, big);
  EXPECT_EQ(controller_->TakeStoredHeartbeatsPayload(), "");
  EXPECT_TRUE(ReadHeartbeatFile(identity_).heartbeats.empty());
}

// Regression: a take whose task was still running when the 300 ms wait ended
// returned empty text, and the task then cleared the file all the same: the
// stored heartbeats were lost.
TEST_F(HeartbeatTakeTest, SlowTaskGivesEmptyTextAndLeavesTheFile) {
  const std::string before =
      testing::ReadFileBytes(testing::HeartbeatFilePath(identity_));
  dates_->set_delay_ms(800);
  EXPECT_EQ(controller_->TakeStoredHeartbeatsPayload(), "");
  controller_.reset();  // the task has ended once the worker is joined
  EXPECT_EQ(testing::ReadFileBytes(testing::HeartbeatFilePath(identity_)),
            before);
}

// Another program holding the file (a scanner, a backup tool) refuses the
// swap of the new record into place for a while. Whatever the take returns,
// it matches the file: the heartbeats either reach the caller and leave the
// file, or stay in the file.
TEST_F(HeartbeatTakeTest, RefusedSwapsNeverLoseTheTakenHeartbeats) {
  const struct {
    int refused_swaps;
    bool always_times_out;  // the retries outlast the caller's wait
  } cases[] = {{0, false}, {3, false}, {7, true}, {1000, true}};
  const std::string path = testing::HeartbeatFilePath(identity_);
  const std::string stored = testing::ReadFileBytes(path);
  for (const auto& c : cases) {
    for (bool all : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.refused_swaps << " refused, "
                                        << (all ? "payload" : "today's agent"));
      testing::WriteFileBytes(path, stored);
      controller_ = MakeController();
      internal::SetSwapFaultForTesting(c.refused_swaps);
      const std::string taken = all ? controller_->TakeStoredHeartbeatsPayload()
                                    : controller_->TakeTodaysHeartbeatAgent();
      controller_.reset();
      internal::SetSwapFaultForTesting(0);
      const std::string after = testing::ReadFileBytes(path);
      if (taken.empty()) {
        EXPECT_EQ(after, stored);
      } else {
        EXPECT_FALSE(c.always_times_out);
        EXPECT_NE(after, stored);
        if (all) {
          EXPECT_TRUE(ReadHeartbeatFile(identity_).heartbeats.empty());
        }
      }
    }
  }
}

// Regression: a task that failed after putting its change in place (the
// scheduler caught the exception) never signalled, and its caller, who had
// seen the commit, waited for good.
TEST_F(HeartbeatTakeTest, FailureAfterTheCommitStillEndsTheWait) {
  const std::string path = testing::HeartbeatFilePath(identity_);
  const std::string stored = testing::ReadFileBytes(path);
  for (bool all : {true, false}) {
    SCOPED_TRACE(all ? "payload" : "today's agent");
    std::atomic<bool> failed{false};
    // Fails once the caller's wait has timed out after the commit: the
    // caller then waits for the rest of the task.
    internal::SetReplaceStageHookForTesting([&](internal::ReplaceStage stage) {
      if (stage != internal::ReplaceStage::kSwapped) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * kTakeWaitMs));
      failed = true;
      throw std::runtime_error("injected failure");
    });
    // A machine too slow to commit within the wait withdraws the change
    // instead; such an attempt is repeated.
    for (int attempt = 0; attempt < 5 && !failed; ++attempt) {
      testing::WriteFileBytes(path, stored);
      controller_ = MakeController();
      std::string taken = "none";
      ASSERT_TRUE(ReturnsWithin(
          std::chrono::seconds(20), [&] { return Take(all); }, &taken));
      if (failed) {
        EXPECT_EQ(taken, "");
      }
    }
    controller_.reset();
    internal::SetReplaceStageHookForTesting(nullptr);
    ASSERT_TRUE(failed);
    EXPECT_NE(testing::ReadFileBytes(path), stored);  // the change is in place
    EXPECT_TRUE(log_.Contains(
        "ERROR: Scheduled task raised an exception: injected failure"));
  }
}

// Regression: the removal of crashed writers' temporary files ran before the
// take's task signalled, inside its caller's wait.
TEST_F(HeartbeatTakeTest, LeftoversAreRemovedAfterTheCallerHasItsAnswer) {
  // Of an earlier process with this id, so stale whatever its age.
  const std::string leftover = testing::HeartbeatFilePath(identity_) + "." +
                               std::to_string(internal::CurrentProcessId()) +
                               "-999999.tmp";
  testing::WriteFileBytes(leftover, "partial");
  std::atomic<bool> answered{false};
  std::atomic<bool> swept_after_answer{false};
  internal::SetReplaceStageHookForTesting([&](internal::ReplaceStage stage) {
    if (stage != internal::ReplaceStage::kSweeping) return;
    swept_after_answer = testing::WaitFor([&] { return answered.load(); },
                                          std::chrono::seconds(10));
  });
  const std::string payload = controller_->TakeStoredHeartbeatsPayload();
  answered = true;
  EXPECT_FALSE(payload.empty());
  EXPECT_TRUE(testing::WaitFor([&] { return !testing::FileExists(leftover); }));
  controller_.reset();
  EXPECT_TRUE(swept_after_answer);
  testing::RemovePath(leftover);
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
