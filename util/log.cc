#include "util/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/internal/debugger_output.h"
#include "util/log_assert.h"
#include "util/mutex.h"

namespace firebase {
namespace {

constexpr size_t kMessageBufferSize = 512;
constexpr size_t kSinkBufferSize = 1024;

const char* const kPrefixes[] = {
    "VERBOSE: ", "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "ASSERT: "};

std::atomic<LogSeverity> g_threshold{kSeverityInfo};
std::atomic<LogSink> g_sink{StandardLogSink};
std::atomic<void*> g_sink_user_data{nullptr};

// The log lock: made on first use and never destroyed, so logging works
// while other static objects are torn down at exit.
Mutex& LogLock() {
  static Mutex* const lock = new Mutex(MutexMode::Recursive);
  return *lock;
}

// Serialises the debugger buffer of the standard sink; never destroyed for
// the same reason as the log lock.
Mutex& SinkLock() {
  static Mutex* const lock = new Mutex(MutexMode::Recursive);
  return *lock;
}

// Both locks exist before the process entry runs.
const bool g_locks_made = (LogLock(), SinkLock(), true);

char g_message_buffer[kMessageBufferSize];  // guarded by LogLock()
char g_sink_buffer[kSinkBufferSize];        // guarded by SinkLock()

}  // namespace

void SetLogThreshold(LogSeverity level) {
  g_threshold.store(level, std::memory_order_relaxed);
}

LogSeverity GetLogThreshold() {
  return g_threshold.load(std::memory_order_relaxed);
}

void InstallLogSink(LogSink sink, void* user_data) {
  g_sink_user_data.store(user_data);
  g_sink.store(sink != nullptr ? sink : StandardLogSink);
}

LogSink CurrentLogSink(void** callback_data) {
  if (FIREBASE_CHECK(callback_data)) *callback_data = g_sink_user_data.load();
  return g_sink.load();
}

void LogAtV(LogSeverity level, const char* format, va_list args) {
  // The threshold is a plain atomic; a dropped message need not wait for
  // the lock.
  if (level < GetLogThreshold()) return;
  ScopedMutexHold hold(LogLock());
  if (level < GetLogThreshold()) return;
  std::vsnprintf(g_message_buffer, kMaxLogMessageLength + 1, format, args);
  g_sink.load()(level, g_message_buffer, g_sink_user_data.load());
}

#define ORVELLA_DEFINE_LOG_AT(name, level) \
  void name(const char* format, ...) {     \
    va_list args;                          \
    va_start(args, format);                \
    LogAtV(level, format, args);           \
    va_end(args);                          \
  }
ORVELLA_DEFINE_LOG_AT(LogAtDebug, kSeverityDebug)
ORVELLA_DEFINE_LOG_AT(LogAtInfo, kSeverityInfo)
ORVELLA_DEFINE_LOG_AT(LogAtWarning, kSeverityWarning)
ORVELLA_DEFINE_LOG_AT(LogAtError, kSeverityError)
ORVELLA_DEFINE_LOG_AT(LogAtAssert, kSeverityAssert)
#undef ORVELLA_DEFINE_LOG_AT

void LogAt(LogSeverity level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogAtV(level, format, args);
  va_end(args);
}

const char* LogSeverityPrefix(LogSeverity level) {
  if (level < kSeverityVerbose || level > kSeverityAssert) return "";
  return kPrefixes[level];
}

void WriteToConsoleAndDebugger(LogSeverity level, const char* format,
                               va_list args) {
  const char* prefix = LogSeverityPrefix(level);
  va_list console_args;
  va_copy(console_args, args);
  std::fputs(prefix, stdout);
  std::vfprintf(stdout, format, console_args);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  va_end(console_args);

  ScopedMutexHold hold(SinkLock());
  const size_t prefix_length = std::strlen(prefix);
  std::memcpy(g_sink_buffer, prefix, prefix_length);
  std::vsnprintf(g_sink_buffer + prefix_length,
                 kSinkBufferSize - 1 - prefix_length, format, args);
  g_sink_buffer[kSinkBufferSize - 1] = '\0';
  internal::WriteToDebugger(g_sink_buffer);
}

namespace {
void WriteVerbatim(LogSeverity level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteToConsoleAndDebugger(level, format, args);
  va_end(args);
}
}  // namespace

void StandardLogSink(LogSeverity level, const char* message, void*) {
  WriteVerbatim(level, "%s", message);
  if (level == kSeverityAssert) std::abort();
}

}  // namespace firebase
