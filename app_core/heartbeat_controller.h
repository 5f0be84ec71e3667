// HeartbeatController: records once per UTC day, in an app's heartbeat file,
// that the app was used by the current user agent; and hands stored
// heartbeats out for sending. All file work runs on the controller's own
// scheduler thread.
#ifndef ORVELLA_APP_CORE_HEARTBEAT_CONTROLLER_H_
#define ORVELLA_APP_CORE_HEARTBEAT_CONTROLLER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app_core/date_provider.h"
#include "app_core/heartbeat_storage.h"
#include "app_core/internal/commit_gate.h"
#include "async/scheduler.h"
#include "util/logger.h"

namespace firebase {
namespace heartbeat {

// At most this many dates are kept per user agent; the oldest goes first.
constexpr size_t kMaxDatesPerAgent = 30;
// Minimum time between two effective calls of each take operation.
constexpr double kTakeThrottleSeconds = 30.0;
// Longest time a take operation waits for its task.
constexpr uint32_t kTakeWaitMs = 300;

// Owns the app's HeartbeatStorage and a TaskScheduler whose worker runs every
// task of this controller, one at a time, so the storage and the cached dates
// are touched by that thread only. Shares ownership of its logger and date
// provider, so it may outlive the app that made it. Made with shared
// ownership; the public methods may be called from any thread. Destruction
// (on any thread but the worker) shuts the scheduler down first, while every
// other member is intact: tasks already due still run, queued ones are
// dropped.
class HeartbeatController {
 public:
  using Clock = std::function<int64_t()>;  // calendar time in seconds

  // Makes the storage (creating the heartbeat directory and file) and an
  // idle scheduler; no thread starts until the first task.
  HeartbeatController(const std::string& identity,
                      std::shared_ptr<LoggerBase> logger,
                      std::shared_ptr<const DateProvider> date_provider,
                      Clock clock = CurrentCalendarTime);
  ~HeartbeatController();
  HeartbeatController(const HeartbeatController&) = delete;
  HeartbeatController& operator=(const HeartbeatController&) = delete;

  // Schedules today's heartbeat and returns at once. The first user agent
  // seen on a day is recorded; later calls that day change nothing.
  void RecordHeartbeat();

  // All stored heartbeats as an encoded payload (see PackPayload), removed
  // from the file, which keeps only its last logged date. Empty text when
  // called within 30 seconds of the last effective call, when everything was
  // taken today already, when nothing is stored, on any failure, or when the
  // work does not finish within 300 ms. Work that has not put its change in
  // place when the wait ends is withdrawn and leaves the file as it was.
  // Empty text does not always mean that nothing was taken, though: a
  // payload longer than 1024 characters once encoded is dropped after the
  // file was emptied (kept, it would make every later take too large as
  // well), and so is one whose encoding fails after that point (out of
  // memory).
  std::string TakeStoredHeartbeatsPayload();

  // The user agent that logged today, whose today's date is removed from the
  // file. Empty text in the same cases, or when today was taken already; the
  // file is then left as it was.
  std::string TakeTodaysHeartbeatAgent();

 private:
  void LogTodaysHeartbeat();
  std::string TakeStoredHeartbeats(internal::CommitGate& gate);
  std::string TakeTodaysAgent(internal::CommitGate& gate);
  // Runs |work| on the scheduler and waits up to kTakeWaitMs for its text.
  // |work| changes the file only through the gate it is given, which this
  // closes when the wait ends first; a change committed before that is
  // waited for, so that its text is never lost. That wait always ends: the
  // task signals when |work| ends, by an exception too, and removes crashed
  // writers' temporary files only after signalling.
  std::string RunTakeTask(
      std::function<std::string(internal::CommitGate&)> work);
  // True, and |last_time| set to now, when 30 seconds have passed since it.
  bool PassesThrottle(std::atomic<int64_t>& last_time);
  void Schedule(std::function<void()> task);

  std::shared_ptr<LoggerBase> logger_;  // kept alive for the storage
  std::shared_ptr<const DateProvider> date_provider_;
  Clock clock_;
  HeartbeatStorage storage_;  // used by the worker only

  std::atomic<int64_t> last_payload_time_{0};
  std::atomic<int64_t> last_today_agent_time_{0};
  std::string last_logged_date_;       // worker only
  std::string last_all_taken_date_;    // worker only
  std::string last_today_taken_date_;  // worker only

  // Reset first in the destructor; see the class comment.
  std::unique_ptr<scheduler::TaskScheduler> scheduler_;
};

}  // namespace heartbeat
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_HEARTBEAT_CONTROLLER_H_
