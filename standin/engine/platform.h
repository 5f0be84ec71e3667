// What the stand-in engine needs from the operating system: the file system,
// monitor DPI, waking the main thread's message loop, and the view's window.
// platform_win.cc uses real windows and the thread's message queue;
// platform_posix.cc has no windows and no loop (tests pump the task queue).
#ifndef ORVELLA_STANDIN_ENGINE_PLATFORM_H_
#define ORVELLA_STANDIN_ENGINE_PLATFORM_H_

#include <string>

#include "engine_api/window_types.h"

namespace standin {
namespace platform {

// Whether |path| names an existing directory. Relative paths are taken from
// the working directory; '\' separates components on every platform.
bool DirectoryExists(const wchar_t* path);

// The DPI of |monitor| (96 when unknown).
UINT DpiForMonitor(HMONITOR monitor);

// Prepares the calling thread, the main thread, to run queued tasks from its
// message loop. Idempotent.
void AttachMainThread();

// Makes the main thread's message loop run the task queue soon. Any thread;
// does nothing before AttachMainThread.
void WakeMainThread();

// Dispatches the window messages waiting for the calling thread; true if
// there were any.
bool DispatchWindowMessages();

// A child window of |width| x |height| pixels for a view, parented to a
// hidden window of its own until the host reparents it. Null on failure.
HWND CreateViewWindow(int width, int height);
void DestroyViewWindow(HWND window);

// Replaces what the view window shows with |text| (lines separated by '\n').
void ShowViewText(HWND window, const std::wstring& text);

}  // namespace platform
}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_PLATFORM_H_
