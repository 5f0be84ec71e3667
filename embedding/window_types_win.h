// The Win32 window types of the engine's C API, from the Windows headers.
// Included through embedding/window_types.h only.
#ifndef ORVELLA_EMBEDDING_WINDOW_TYPES_WIN_H_
#define ORVELLA_EMBEDDING_WINDOW_TYPES_WIN_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif  // ORVELLA_EMBEDDING_WINDOW_TYPES_WIN_H_
