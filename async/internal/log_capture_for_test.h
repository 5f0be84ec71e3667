// A log sink for tests: collects every message (all levels) for the life of
// the object and restores the default sink and threshold afterwards.
#ifndef ORVELLA_ASYNC_INTERNAL_LOG_CAPTURE_FOR_TEST_H_
#define ORVELLA_ASYNC_INTERNAL_LOG_CAPTURE_FOR_TEST_H_

#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

namespace firebase {
namespace testing {

struct LoggedLine {
  LogSeverity level;
  std::string message;
};

// Safe to read while other threads log.
class ScopedLogCapture {
 public:
  ScopedLogCapture() {
    SetLogThreshold(kSeverityVerbose);
    InstallLogSink(&ScopedLogCapture::Sink, this);
  }
  ~ScopedLogCapture() {
    InstallLogSink(nullptr, nullptr);
    SetLogThreshold(kSeverityInfo);
  }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<LoggedLine> lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  // Lines of |level| whose message contains |text|.
  int Count(LogSeverity level, const std::string& text) const {
    std::lock_guard<std::mutex> hold(lock_);
    int count = 0;
    for (const LoggedLine& line : lines_) {
      if (line.level == level && line.message.find(text) != std::string::npos)
        ++count;
    }
    return count;
  }
  // Messages of |level| in the order logged.
  std::vector<std::string> Messages(LogSeverity level) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> messages;
    for (const LoggedLine& line : lines_) {
      if (line.level == level) messages.push_back(line.message);
    }
    return messages;
  }

 private:
  static void Sink(LogSeverity level, const char* message, void* self) {
    auto* capture = static_cast<ScopedLogCapture*>(self);
    std::lock_guard<std::mutex> hold(capture->lock_);
    capture->lines_.push_back({level, message});
  }

  mutable std::mutex lock_;
  std::vector<LoggedLine> lines_;  // guarded by lock_
};

}  // namespace testing
}  // namespace firebase

#endif  // ORVELLA_ASYNC_INTERNAL_LOG_CAPTURE_FOR_TEST_H_
