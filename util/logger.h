// The logger classes of the Firebase app runtime: LoggerBase, the
// process-wide SystemLogger, and Logger, which filters by its own level and
// forwards to a parent.
#ifndef ORVELLA_UTIL_LOGGER_H_
#define ORVELLA_UTIL_LOGGER_H_

#include <atomic>
#include <cstdarg>

#include "util/log.h"

namespace firebase {

// A destination for levelled messages. Every level operation drops a message
// below GetThreshold() and hands the rest to EmitMessageV. Thread safety is
// that of the implementation.
class LoggerBase {
 public:
  virtual ~LoggerBase();
  virtual void SetThreshold(LogSeverity level) = 0;
  virtual LogSeverity GetThreshold() const = 0;
  virtual void EmitMessageV(LogSeverity level, const char* format,
                            va_list args) = 0;

  void LogAtV(LogSeverity level, const char* format, va_list args);
  void LogAt(LogSeverity level, const char* format, ...);
  void LogAtDebug(const char* format, ...);
  void LogAtInfo(const char* format, ...);
  void LogAtWarning(const char* format, ...);
  void LogAtError(const char* format, ...);
  void LogAtAssert(const char* format, ...);
};

// Forwards to the process-wide facility; its threshold is the process-wide
// one. Any thread may use it.
class SystemLogger : public LoggerBase {
 public:
  void SetThreshold(LogSeverity level) override;
  LogSeverity GetThreshold() const override;
  void EmitMessageV(LogSeverity level, const char* format,
                    va_list args) override;

  // The one instance, parent of every app's logger; lives for the process.
  static SystemLogger& Instance();
};

// Has its own threshold (verbose at first) and forwards what passes it, and
// what passes the parent's threshold, to the parent. |parent| is borrowed and
// must outlive the logger. Any thread may log; SetThreshold takes no lock.
class Logger : public LoggerBase {
 public:
  explicit Logger(LoggerBase* parent) : parent_(parent) {}
  void SetThreshold(LogSeverity level) override {
    level_.store(level, std::memory_order_relaxed);
  }
  LogSeverity GetThreshold() const override {
    return level_.load(std::memory_order_relaxed);
  }
  void EmitMessageV(LogSeverity level, const char* format,
                    va_list args) override;

 private:
  LoggerBase* parent_;
  std::atomic<LogSeverity> level_{kSeverityVerbose};
};

}  // namespace firebase

#endif  // ORVELLA_UTIL_LOGGER_H_
