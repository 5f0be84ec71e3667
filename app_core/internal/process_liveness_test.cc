// Process liveness against real processes: this one, a running child, and
// the same child once it has ended.
#include "app_core/internal/process_liveness.h"

#include <gtest/gtest.h>

#include "app_core/testing/child_process.h"

namespace firebase {
namespace internal {
namespace {

TEST(ProcessLivenessTest, TellsRunningFromEndedProcesses) {
  EXPECT_EQ(ProbeProcess(CurrentProcessId()), ProcessState::kRunning);
  testing::ScopedChildProcess child;
  ASSERT_TRUE(child.started());
  EXPECT_NE(child.id(), CurrentProcessId());
  EXPECT_EQ(ProbeProcess(child.id()), ProcessState::kRunning);
  child.End();
  EXPECT_EQ(ProbeProcess(child.id()), ProcessState::kEnded);
}

}  // namespace
}  // namespace internal
}  // namespace firebase
