// ScopedLogCapture: collects the runtime's log lines in tests instead of the
// default sink, which would end the process on an assertion.
#ifndef ORVELLA_APP_CORE_TESTING_LOG_CAPTURE_H_
#define ORVELLA_APP_CORE_TESTING_LOG_CAPTURE_H_

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

namespace firebase {
namespace testing {

// Installs itself as the log sink for its lifetime and keeps each message as
// its prefix and text ("ERROR: ..."). Lines may arrive from any thread.
class ScopedLogCapture {
 public:
  ScopedLogCapture() { InstallLogSink(&Collect, this); }
  ~ScopedLogCapture() { InstallLogSink(nullptr, nullptr); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  bool Contains(const std::string& line) const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }

 private:
  static void Collect(LogSeverity level, const char* message, void* self) {
    auto* capture = static_cast<ScopedLogCapture*>(self);
    std::lock_guard<std::mutex> hold(capture->lock_);
    capture->lines_.push_back(std::string(LogSeverityPrefix(level)) + message);
  }

  mutable std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
};

}  // namespace testing
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_TESTING_LOG_CAPTURE_H_
