// LogCapture: a test helper that installs a log sink recording every
// message for its lifetime, so that assert-level reports do not end the
// test process.
#ifndef ORVELLA_UTIL_INTERNAL_LOG_CAPTURE_H_
#define ORVELLA_UTIL_INTERNAL_LOG_CAPTURE_H_

#include <string>
#include <utility>
#include <vector>

#include "util/log.h"

namespace firebase {
namespace internal {

// Records (level, message) pairs from construction to destruction, at or
// above |threshold|; restores the default sink and the info threshold after.
// Not for concurrent use.
class LogCapture {
 public:
  explicit LogCapture(LogSeverity threshold = kSeverityInfo) {
    SetLogThreshold(threshold);
    InstallLogSink(&LogCapture::Record, this);
  }
  ~LogCapture() {
    InstallLogSink(nullptr, nullptr);
    SetLogThreshold(kSeverityInfo);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::pair<LogSeverity, std::string>>& messages() const {
    return messages_;
  }
  void Clear() { messages_.clear(); }

 private:
  static void Record(LogSeverity level, const char* message, void* self) {
    static_cast<LogCapture*>(self)->messages_.emplace_back(level, message);
  }

  std::vector<std::pair<LogSeverity, std::string>> messages_;
};

}  // namespace internal
}  // namespace firebase

#endif  // ORVELLA_UTIL_INTERNAL_LOG_CAPTURE_H_
