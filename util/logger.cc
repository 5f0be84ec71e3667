/*
 * Filters levelled messages along a chain of loggers. The variadic methods wrap their arguments in
 * a va_list and call LogAtV, which checks the logger's own threshold; EmitMessageV then carries
 * the message from parent to parent. With SystemLogger at the root, it ends in the process-wide
 * logging functions.
 */
#include "util/logger.h"

namespace firebase {

LoggerBase::~LoggerBase() = default;

void LoggerBase::LogAtV(LogSeverity level, const char* format, va_list args) {
  if (level < GetThreshold()) return;
  EmitMessageV(level, format, args);
}

void LoggerBase::LogAt(LogSeverity level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogAtV(level, format, args);
  va_end(args);
}

#define ORVELLA_DEFINE_LOGGER_AT(name, level)      \
  void LoggerBase::name(const char* format, ...) { \
    va_list args;                                  \
    va_start(args, format);                        \
    LogAtV(level, format, args);                   \
    va_end(args);                                  \
  }
ORVELLA_DEFINE_LOGGER_AT(LogAtDebug, kSeverityDebug)
ORVELLA_DEFINE_LOGGER_AT(LogAtInfo, kSeverityInfo)
ORVELLA_DEFINE_LOGGER_AT(LogAtWarning, kSeverityWarning)
ORVELLA_DEFINE_LOGGER_AT(LogAtError, kSeverityError)
ORVELLA_DEFINE_LOGGER_AT(LogAtAssert, kSeverityAssert)
#undef ORVELLA_DEFINE_LOGGER_AT

void SystemLogger::SetThreshold(LogSeverity level) { SetLogThreshold(level); }

LogSeverity SystemLogger::GetThreshold() const { return GetLogThreshold(); }

void SystemLogger::EmitMessageV(LogSeverity level, const char* format,
                                va_list args) {
  // The qualification matters: plain LogAtV would name the member, which calls EmitMessageV again
  // without end.
  firebase::LogAtV(level, format, args);
}

SystemLogger& SystemLogger::Instance() {
  // Never deleted, so loggers used during static destruction still have a parent.
  static SystemLogger* const instance = new SystemLogger();
  return *instance;
}

void Logger::EmitMessageV(LogSeverity level, const char* format, va_list args) {
  // Calling the parent's EmitMessageV goes past its LogAtV, so the parent's threshold has to be
  // tested here.
  if (level < parent_->GetThreshold()) return;
  parent_->EmitMessageV(level, format, args);
}

}  // namespace firebase
