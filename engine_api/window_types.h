// The Win32 window types that the engine's C API passes through (HWND,
// HMONITOR, UINT, WPARAM, LPARAM, LRESULT): the real ones on Windows, opaque
// stand-ins elsewhere so that the embedding layer builds and runs natively.
#ifndef ORVELLA_ENGINE_API_WINDOW_TYPES_H_
#define ORVELLA_ENGINE_API_WINDOW_TYPES_H_

#ifdef _WIN32
#include "engine_api/window_types_win.h"
#else
#include "engine_api/window_types_posix.h"
#endif

#endif  // ORVELLA_ENGINE_API_WINDOW_TYPES_H_
