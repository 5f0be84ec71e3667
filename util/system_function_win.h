// Functions of Windows' own libraries looked up when first needed, for
// libraries the program should not load at start-up (an import would load
// them, and everything they import, before the entry point).
#ifndef ORVELLA_UTIL_SYSTEM_FUNCTION_WIN_H_
#define ORVELLA_UTIL_SYSTEM_FUNCTION_WIN_H_

#include <windows.h>

namespace orvella {

// The address of |name| in the system library |library| as a function
// pointer of type Function, or null when the library or the function is
// missing. The library is loaded from System32 only, never from the
// application's folder or the working directory, and stays loaded for the
// life of the process (each call takes a reference: callers keep the result
// rather than call again). Any thread.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module =
      ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace orvella

#endif  // ORVELLA_UTIL_SYSTEM_FUNCTION_WIN_H_
