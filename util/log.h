// The process-wide logging facility of the Firebase app runtime: severity
// levels, a process-wide threshold, and a replaceable sink that receives each
// finished message.
#ifndef ORVELLA_UTIL_LOG_H_
#define ORVELLA_UTIL_LOG_H_

#include <cstdarg>
#include <cstdint>

namespace firebase {

enum LogSeverity : int32_t {
  kSeverityVerbose = 0,
  kSeverityDebug = 1,
  kSeverityInfo = 2,
  kSeverityWarning = 3,
  kSeverityError = 4,
  kSeverityAssert = 5,
};

// Receives every message that passes the threshold: the level, the message
// text (no prefix, no line end) and the user data given to InstallLogSink.
// Sinks never run concurrently; a sink may log again on the same thread.
using LogSink = void (*)(LogSeverity level, const char* message,
                         void* user_data);

// Largest message a sink receives, in characters; longer ones are cut.
constexpr int kMaxLogMessageLength = 510;

// The threshold starts at kSeverityInfo. A threshold above kSeverityAssert
// drops everything, assertions included. No lock is taken.
void SetLogThreshold(LogSeverity level);
LogSeverity GetLogThreshold();

// Installs |sink| (StandardLogSink when null) with |user_data|.
void InstallLogSink(LogSink sink, void* user_data);
// Returns the installed sink and writes its user data to |*callback_data|; a
// null |callback_data| is reported as an assertion and nothing is written.
LogSink CurrentLogSink(void** callback_data);

// Formats printf-style into one shared 512-byte buffer (at most 510
// characters are kept) and calls the sink, all under the process-wide log
// lock. A message below the threshold is dropped without formatting. The
// path allocates nothing once the log lock exists.
void LogAtV(LogSeverity level, const char* format, va_list args);
void LogAt(LogSeverity level, const char* format, ...);
void LogAtDebug(const char* format, ...);
void LogAtInfo(const char* format, ...);
void LogAtWarning(const char* format, ...);
void LogAtError(const char* format, ...);
void LogAtAssert(const char* format, ...);

// The default sink: writes the prefixed line to standard output and the
// prefixed text to the debugger (standard error where there is none), then
// ends the process with abort() when |level| is kSeverityAssert.
void StandardLogSink(LogSeverity level, const char* message, void* user_data);

// The platform part of StandardLogSink; never ends the process.
void WriteToConsoleAndDebugger(LogSeverity level, const char* format,
                               va_list args);

// The prefix written before a message of |level|, such as "INFO: ".
const char* LogSeverityPrefix(LogSeverity level);

}  // namespace firebase

#endif  // ORVELLA_UTIL_LOG_H_
