// Test doubles for the heartbeat controller: a date source and a clock that
// the test sets, and helpers for the heartbeat file of an identity in the
// local application data folder (the test run's private one).
#ifndef ORVELLA_APP_CORE_TESTING_HEARTBEAT_FIXTURE_H_
#define ORVELLA_APP_CORE_TESTING_HEARTBEAT_FIXTURE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "app_core/date_provider.h"
#include "app_core/heartbeat_log.h"
#include "app_core/heartbeat_storage.h"
#include "app_core/testing/temp_dir.h"
#include "util/app_data_dir.h"

namespace firebase {
namespace testing {

// Today's date as the test sets it; CurrentDate may run on any thread and
// can be made to take a while.
class FakeDateProvider final : public heartbeat::DateProvider {
 public:
  explicit FakeDateProvider(std::string date) : date_(std::move(date)) {}
  void set_date(const std::string& date) {
    std::lock_guard<std::mutex> hold(lock_);
    date_ = date;
  }
  void set_delay_ms(int delay_ms) { delay_ms_ = delay_ms; }
  // How often CurrentDate has been called: once at the start of each
  // heartbeat task.
  int calls() const { return calls_.load(); }
  std::string CurrentDate() const override {
    ++calls_;
    if (delay_ms_ > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
    }
    std::lock_guard<std::mutex> hold(lock_);
    return date_;
  }

 private:
  mutable std::mutex lock_;
  std::string date_;  // guarded by lock_
  std::atomic<int> delay_ms_{0};
  mutable std::atomic<int> calls_{0};
};

// Polls |condition| until it holds or |limit| has passed; true when it held.
inline bool WaitFor(
    const std::function<bool()>& condition,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A calendar clock in seconds that moves only when the test says so.
class FakeClock {
 public:
  int64_t Now() const { return now_.load(); }
  void Advance(int64_t seconds) { now_ += seconds; }

 private:
  std::atomic<int64_t> now_{1700000000};
};

// The heartbeat file of |identity| below the local application data folder,
// as UTF-8.
inline std::string HeartbeatFilePath(const std::string& identity) {
  return AppDataDir("firebase-heartbeat", false) + "/" +
         heartbeat::HeartbeatStorage::FileNameFor(identity);
}

inline heartbeat::HeartbeatLog DecodeHeartbeatBytes(const std::string& bytes) {
  heartbeat::HeartbeatLog log;
  heartbeat::DecodeHeartbeatLog(reinterpret_cast<const uint8_t*>(bytes.data()),
                                bytes.size(), &log);
  return log;
}

inline heartbeat::HeartbeatLog ReadHeartbeatFile(const std::string& identity) {
  return DecodeHeartbeatBytes(ReadFileBytes(HeartbeatFilePath(identity)));
}

// As ReadHeartbeatFile, for polls that wait for the controller's writes: a
// file that cannot be opened reads as an empty record instead of failing the
// test. A poll may meet the moment the writer swaps the new file in, when
// opening can fail (under Wine the name is briefly missing).
inline heartbeat::HeartbeatLog PollHeartbeatFile(const std::string& identity) {
  std::ifstream in(std::filesystem::u8path(HeartbeatFilePath(identity)),
                   std::ios::binary);
  if (!in) return heartbeat::HeartbeatLog();
  return DecodeHeartbeatBytes(std::string(std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()));
}

inline void WriteHeartbeatFile(const std::string& identity,
                               const heartbeat::HeartbeatLog& log) {
  const std::vector<uint8_t> bytes = heartbeat::EncodeHeartbeatLog(log);
  WriteFileBytes(HeartbeatFilePath(identity),
                 std::string(bytes.begin(), bytes.end()));
}

}  // namespace testing
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_TESTING_HEARTBEAT_FIXTURE_H_
