#include "app_core/heartbeat_controller.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app_core/heartbeat_payload.h"
#include "app_core/library_registry.h"
#include "util/semaphore.h"

namespace firebase {
namespace heartbeat {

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
  if (dates.size() > kMaxDatesPerAgent) dates.erase(dates.begin());
  if (storage_.WriteHeartbeats(log)) last_logged_date_ = today;
}

bool HeartbeatController::PassesThrottle(std::atomic<int64_t>& last_time) {
  const int64_t now = clock_();
  const double elapsed = static_cast<double>(now - last_time.load());
  if (elapsed < kTakeThrottleSeconds) return false;
  last_time.store(now);
  return true;
}

std::string HeartbeatController::RunTakeTask(
    std::function<std::string()> work) {
  // Shared with the task, which may finish after the wait has given up.
  auto result = std::make_shared<std::string>();
  auto done = std::make_shared<Semaphore>(0);
  Schedule([work = std::move(work), result, done] {
    *result = work();
    done->Post();
  });
  if (!done->TimedWait(kTakeWaitMs)) return std::string();
  return *result;
}

std::string HeartbeatController::TakeStoredHeartbeatsPayload() {
  if (!PassesThrottle(last_payload_time_)) return std::string();
  return RunTakeTask([this] { return TakeStoredHeartbeats(); });
}

std::string HeartbeatController::TakeTodaysHeartbeatAgent() {
  if (!PassesThrottle(last_today_agent_time_)) return std::string();
  return RunTakeTask([this] { return TakeTodaysAgent(); });
}

std::string HeartbeatController::TakeStoredHeartbeats() {
  const std::string today = date_provider_->CurrentDate();
  if (today == last_all_taken_date_) return std::string();
  HeartbeatLog log;
  if (!storage_.ReadHeartbeats(&log) || log.heartbeats.empty()) {
    return std::string();
  }
  HeartbeatLog emptied;
  emptied.last_logged_date = log.last_logged_date;
  if (!storage_.WriteHeartbeats(emptied)) return std::string();
  last_all_taken_date_ = today;
  return PackPayload(MakePayloadJson(log));
}

std::string HeartbeatController::TakeTodaysAgent() {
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
    dates.erase(found);
    if (entry.first.empty() || !storage_.WriteHeartbeats(log)) {
      return std::string();
    }
    last_today_taken_date_ = today;
    return entry.first;
  }
  return std::string();
}

}  // namespace heartbeat
}  // namespace firebase
