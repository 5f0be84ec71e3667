// ScopedChildProcess: another process of this test program's own, for tests
// that need the id of a running process, and then of an ended one.
#ifndef ORVELLA_APP_CORE_TESTING_CHILD_PROCESS_H_
#define ORVELLA_APP_CORE_TESTING_CHILD_PROCESS_H_

#include <cstdint>

namespace firebase {
namespace testing {

// Starts a child process that does nothing until it is ended (natively a
// fork that sleeps; on Windows this program, started suspended). End()
// stops it and waits until the system no longer counts it as running;
// destruction ends it too. started() is false when no child could be made.
// One thread at a time.
class ScopedChildProcess {
 public:
  ScopedChildProcess();
  ~ScopedChildProcess();
  ScopedChildProcess(const ScopedChildProcess&) = delete;
  ScopedChildProcess& operator=(const ScopedChildProcess&) = delete;

  bool started() const { return id_ != 0; }
  uint32_t id() const { return id_; }
  void End();

 private:
  uint32_t id_ = 0;
  [[maybe_unused]] intptr_t handle_ = 0;  // the process handle on Windows
  bool ended_ = false;
};

}  // namespace testing
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_TESTING_CHILD_PROCESS_H_
