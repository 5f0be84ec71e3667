// The second reference of the start-up benchmark: what the host must do
// before it can show anything, without the host's own work. It imports ten
// do-nothing modules built like the host's own (standing for the engine
// library and the nine plugin modules), initialises COM for the main thread
// as the host does, then creates and shows a window. It prints "entry MS"
// (the loader's work done), "com MS", "window MS" and "shown MS", whole
// milliseconds from the process's creation, then closes the window and exits
// with code 0.
#include <windows.h>

#include <objbase.h>
#include <stdio.h>

#include <cstdint>

#include "shell/benchmark/reference_window.h"

// The ten modules' exports (reference_module.cc); calling them makes the
// executable import every module.
extern "C" {
__declspec(dllimport) void OrvellaReferenceModule0(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule1(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule2(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule3(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule4(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule5(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule6(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule7(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule8(void* registrar);
__declspec(dllimport) void OrvellaReferenceModule9(void* registrar);
}

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int) {
  using reference_window::MillisecondsSinceProcessCreation;
  const int64_t entry = MillisecondsSinceProcessCreation();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int64_t com_initialized = MillisecondsSinceProcessCreation();
  using ModuleEntry = void (*)(void*);
  const ModuleEntry module_entries[] = {
      &OrvellaReferenceModule0, &OrvellaReferenceModule1,
      &OrvellaReferenceModule2, &OrvellaReferenceModule3,
      &OrvellaReferenceModule4, &OrvellaReferenceModule5,
      &OrvellaReferenceModule6, &OrvellaReferenceModule7,
      &OrvellaReferenceModule8, &OrvellaReferenceModule9};
  for (ModuleEntry module_entry : module_entries) module_entry(nullptr);

  char report[64];
  snprintf(report, sizeof(report), "entry %lld\ncom %lld\n",
           static_cast<long long>(entry),
           static_cast<long long>(com_initialized));
  const int exit_code = reference_window::ShowWindowAndClose(
      instance, L"ORVELLA_STARTUP_REFERENCE", report);
  CoUninitialize();
  return exit_code;
}
