#include "app_core/testing/child_process.h"

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace firebase {
namespace testing {

ScopedChildProcess::ScopedChildProcess() {
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls after fork in a threaded program.
    for (;;) ::pause();
  }
  if (child > 0) id_ = static_cast<uint32_t>(child);
}

ScopedChildProcess::~ScopedChildProcess() { End(); }

void ScopedChildProcess::End() {
  if (!started() || ended_) return;
  ended_ = true;
  const pid_t child = static_cast<pid_t>(id_);
  ::kill(child, SIGKILL);
  // Reaped, it no longer exists; a zombie would still count as running.
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace testing
}  // namespace firebase
