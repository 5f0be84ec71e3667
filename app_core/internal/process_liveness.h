// ProbeProcess: whether a process, known only by its id, is still running;
// used to tell a crashed writer's leftovers from a running writer's files.
#ifndef ORVELLA_APP_CORE_INTERNAL_PROCESS_LIVENESS_H_
#define ORVELLA_APP_CORE_INTERNAL_PROCESS_LIVENESS_H_

#include <cstdint>

namespace firebase {
namespace internal {

enum class ProcessState {
  kRunning,  // a process with this id exists (it may be a later one that
             // reused the id of an ended one)
  kEnded,    // no process with this id is running
  kUnknown,  // the system would not tell
};

// Asks the system about the process with id |pid| without affecting it.
// A process that exists but that this one may not inspect counts as
// running. Any thread; never fails.
ProcessState ProbeProcess(uint32_t pid);

// The id of this process.
uint32_t CurrentProcessId();

}  // namespace internal
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_INTERNAL_PROCESS_LIVENESS_H_
