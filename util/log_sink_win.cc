/*
 * Passes the text to the Win32 debugger channel without adding a newline.
 */
#include "util/internal/debugger_output.h"
#include "util/win32_handle_win.h"

namespace firebase {
namespace internal {

void WriteToDebugger(const char* text) { ::OutputDebugStringA(text); }

}  // namespace internal
}  // namespace firebase
