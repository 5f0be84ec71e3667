// The Win32 window types that the engine's C API passes through (HWND,
// HMONITOR, UINT, WPARAM, LPARAM, LRESULT): the real ones on Windows, opaque
// stand-ins elsewhere so that the embedding layer builds and runs natively.
#ifndef ORVELLA_EMBEDDING_WINDOW_TYPES_H_
#define ORVELLA_EMBEDDING_WINDOW_TYPES_H_

#ifdef _WIN32
#include "embedding/window_types_win.h"
#else
#include "embedding/window_types_posix.h"
#endif

#endif  // ORVELLA_EMBEDDING_WINDOW_TYPES_H_
