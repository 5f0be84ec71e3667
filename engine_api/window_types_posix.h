// Opaque stand-ins for the Win32 window types of the engine's C API, for the
// native (non-Windows) build. Window and monitor handles are distinct
// incomplete pointer types, as in the Windows headers; the message types have
// the width of their Win64 counterparts. Included through
// engine_api/window_types.h only.
#ifndef ORVELLA_ENGINE_API_WINDOW_TYPES_POSIX_H_
#define ORVELLA_ENGINE_API_WINDOW_TYPES_POSIX_H_

#include <stdint.h>

typedef struct HWND__* HWND;
typedef struct HMONITOR__* HMONITOR;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

#endif  // ORVELLA_ENGINE_API_WINDOW_TYPES_POSIX_H_
