// The platform's debugger output channel, used by the standard log sink.
#ifndef ORVELLA_UTIL_INTERNAL_DEBUGGER_OUTPUT_H_
#define ORVELLA_UTIL_INTERNAL_DEBUGGER_OUTPUT_H_

namespace firebase {
namespace internal {

// Writes |text| (no line end added by the caller) to the debugger:
// OutputDebugStringA on Windows, a line on standard error elsewhere.
void WriteToDebugger(const char* text);

}  // namespace internal
}  // namespace firebase

#endif  // ORVELLA_UTIL_INTERNAL_DEBUGGER_OUTPUT_H_
