// The Win32 window types of the engine's C API, from the Windows headers.
// Included through engine_api/window_types.h only.
#ifndef ORVELLA_ENGINE_API_WINDOW_TYPES_WIN_H_
#define ORVELLA_ENGINE_API_WINDOW_TYPES_WIN_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif  // ORVELLA_ENGINE_API_WINDOW_TYPES_WIN_H_
