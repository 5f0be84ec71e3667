/*
 * Moves heartbeats between the file and callers by queueing the work on one scheduler thread.
 * Recording is queued and forgotten, while a take passes a throttle and then waits a limited time
 * in RunTakeTask. A commit gate settles the race between that wait and the file change: either the
 * caller withdraws the work, or the change stands and the caller waits for its text. The cached
 * dates spare repeated work on the same day.
 */
#include "app_core/heartbeat_controller.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app_core/heartbeat_payload.h"
#include "app_core/internal/commit_gate.h"
#include "app_core/library_registry.h"
#include "util/semaphore.h"

namespace firebase {
namespace heartbeat {
namespace {

// Posts its semaphore when it goes, however the scope is left.
class ScopedPost {
 public:
  explicit ScopedPost(Semaphore& semaphore) : semaphore_(semaphore) {}
  ~ScopedPost() { semaphore_.Post(); }
  ScopedPost(const ScopedPost&) = delete;
  ScopedPost& operator=(const ScopedPost&) = delete;

 private:
  Semaphore& semaphore_;
};

}  // namespace

HeartbeatController::HeartbeatController(
    const std::string& identity, std::shared_ptr<LoggerBase> logger,
    std::shared_ptr<const DateProvider> date_provider, Clock clock)
    : logger_(std::move(logger)),
      date_provider_(std::move(date_provider)),
      clock_(std::move(clock)),
      storage_(identity, *logger_),
      scheduler_(std::make_unique<scheduler::TaskScheduler>()) {}

HeartbeatController::~HeartbeatController() {
  // Due tasks still run during the shutdown and use the other members.
  scheduler_.reset();
}

// A failure to queue is logged and not passed on. For a take, the task then never signals, so the
// caller waits out its time and returns empty text.
void HeartbeatController::Schedule(std::function<void()> task) {
  try {
    scheduler_->ScheduleTask(std::move(task));
  } catch (const std::exception& error) {
    logger_->LogAtError("Unable to schedule heartbeat work: %s", error.what());
  }
}

void HeartbeatController::RecordHeartbeat() {
  Schedule([this] { LogTodaysHeartbeat(); });
}

void HeartbeatController::LogTodaysHeartbeat() {
  const std::string user_agent = UserAgentText();
  const std::string today = date_provider_->CurrentDate();
  // The dates are YYYY-MM-DD text, so comparing strings compares days. Using >= instead of == also
  // skips logging when the clock was set back to an earlier day.
  if (!last_logged_date_.empty() && last_logged_date_ >= today) return;

  HeartbeatLog log;
  if (!storage_.ReadHeartbeats(&log)) return;
  if (!log.last_logged_date.empty() && log.last_logged_date >= today) {
    // Another run of the program, or another app sharing the file, logged.
    last_logged_date_ = log.last_logged_date;
    return;
  }
  log.last_logged_date = today;
  std::vector<std::string>& dates = log.heartbeats[user_agent];
  dates.push_back(today);
  // One date is added per call, so dropping one is enough: a list of 30 grows to 31 and loses its
  // oldest.
  if (dates.size() > kMaxDatesPerAgent) dates.erase(dates.begin());
  // The date is cached only after a successful write, so a failed one is tried again at the next
  // call.
  if (storage_.WriteHeartbeats(log)) last_logged_date_ = today;
}

bool HeartbeatController::PassesThrottle(std::atomic<int64_t>& last_time) {
  const int64_t now = clock_();
  const double elapsed = static_cast<double>(now - last_time.load());
  // Exactly 30 seconds passes; 29 does not, nor does a negative difference after the clock was set
  // back. A refused call leaves |last_time| alone, so frequent calls do not extend the pause.
  if (elapsed < kTakeThrottleSeconds) return false;
  last_time.store(now);
  return true;
}

std::string HeartbeatController::RunTakeTask(
    std::function<std::string(internal::CommitGate&)> work) {
  // Shared with the task, which may outlive the wait.
  auto result = std::make_shared<std::string>();
  auto done = std::make_shared<Semaphore>(0);
  auto gate = std::make_shared<internal::CommitGate>();
  Schedule([this, work = std::move(work), result, done, gate] {
    {
      // The inner scope ends before the cleanup of temporary files, so the caller gets its signal
      // without waiting for that.
      ScopedPost signal(*done);
      if (!gate->IsAbandoned()) *result = work(*gate);
    }
    if (gate->IsCommitted()) storage_.RemoveStaleTemporaryFiles();
  });
  if (done->TimedWait(kTakeWaitMs)) return *result;
  if (gate->Abandon()) return std::string();  // the file was left as it was
  // The task took the heartbeats out of the file just in time: what is left
  // of it until the signal (encoding them) has no waits, and its text must
  // reach the caller.
  done->Wait();
  return *result;
}

std::string HeartbeatController::TakeStoredHeartbeatsPayload() {
  if (!PassesThrottle(last_payload_time_)) return std::string();
  return RunTakeTask([this](internal::CommitGate& gate) {
    return TakeStoredHeartbeats(gate);
  });
}

std::string HeartbeatController::TakeTodaysHeartbeatAgent() {
  if (!PassesThrottle(last_today_agent_time_)) return std::string();
  return RunTakeTask(
      [this](internal::CommitGate& gate) { return TakeTodaysAgent(gate); });
}

std::string HeartbeatController::TakeStoredHeartbeats(
    internal::CommitGate& gate) {
  const std::string today = date_provider_->CurrentDate();
  if (today == last_all_taken_date_) return std::string();
  HeartbeatLog log;
  if (!storage_.ReadHeartbeats(&log) || log.heartbeats.empty()) {
    return std::string();
  }
  HeartbeatLog emptied;
  // Keeping the last logged date stops today's heartbeat from being recorded a second time after
  // the file is emptied.
  emptied.last_logged_date = log.last_logged_date;
  if (!storage_.WriteHeartbeats(emptied, &gate)) return std::string();
  // Set only once the emptied file is in place; a failed or withdrawn write leaves the day open
  // for another take.
  last_all_taken_date_ = today;
  return PackPayload(MakePayloadJson(log));
}

std::string HeartbeatController::TakeTodaysAgent(internal::CommitGate& gate) {
  const std::string today = date_provider_->CurrentDate();
  if (today == last_all_taken_date_ || today == last_today_taken_date_) {
    return std::string();
  }
  HeartbeatLog log;
  if (!storage_.ReadHeartbeats(&log) || log.heartbeats.empty()) {
    return std::string();
  }
  for (auto& entry : log.heartbeats) {
    std::vector<std::string>& dates = entry.second;
    const auto found = std::find(dates.begin(), dates.end(), today);
    if (found == dates.end()) continue;
    // Changes only the copy in memory. If the agent is empty or the write fails, the copy is
    // discarded and the file keeps today's date.
    dates.erase(found);
    if (entry.first.empty() || !storage_.WriteHeartbeats(log, &gate)) {
      return std::string();
    }
    last_today_taken_date_ = today;
    return entry.first;
  }
  return std::string();
}

}  // namespace heartbeat
}  // namespace firebase
