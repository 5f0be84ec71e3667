// CommitGate: exactly one of the worker's commit and the caller's giving up
// wins, also when they race.
#include "app_core/internal/commit_gate.h"

#include <gtest/gtest.h>

#include <thread>

namespace firebase {
namespace internal {
namespace {

TEST(CommitGateTest, TheFirstOfCommitAndAbandonWins) {
  CommitGate committed;
  EXPECT_FALSE(committed.Commit([] { return false; }));  // a failed step
  EXPECT_FALSE(committed.IsAbandoned());
  EXPECT_TRUE(committed.Commit([] { return true; }));
  EXPECT_FALSE(committed.Abandon());
  EXPECT_FALSE(committed.IsAbandoned());

  CommitGate abandoned;
  EXPECT_TRUE(abandoned.Abandon());
  EXPECT_TRUE(abandoned.IsAbandoned());
  bool ran = false;
  EXPECT_FALSE(abandoned.Commit([&] { return ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(CommitGateTest, RacingWorkerAndCallerAgreeOnTheOutcome) {
  for (int i = 0; i < 500; ++i) {
    CommitGate gate;
    bool step_ran = false;
    std::thread worker([&] { gate.Commit([&] { return step_ran = true; }); });
    const bool gave_up = gate.Abandon();
    worker.join();
    EXPECT_NE(gave_up, step_ran) << i;
  }
}

}  // namespace
}  // namespace internal
}  // namespace firebase
