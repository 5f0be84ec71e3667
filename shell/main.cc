// wWinMain: the host's entry point. Installs the crash handler, decides the
// diagnostic console, starts COM, builds the engine project from the fixed
// "data" folder and the command line, creates the top-level window and runs the
// message loop until the window is closed.
#include <windows.h>

#include <objbase.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "embedding/engine_project.h"
#include "shell/crash_handler.h"
#include "shell/flutter_window.h"
#include "shell/startup_phases.h"
#include "shell/utils.h"
#include "version.h"

int APIENTRY wWinMain(_In_ HINSTANCE instance, _In_opt_ HINSTANCE prev,
                      _In_ wchar_t* command_line, _In_ int show_command) {
  // Libraries loaded from here on come from the application's folder or
  // System32 only: never from the working directory or PATH.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                             LOAD_LIBRARY_SEARCH_SYSTEM32);

  MarkStartupPhase(StartupPhase::kEntryPoint);

  // From here on a crash leaves a dump in the app's crashes folder, unless
  // ORVELLA_CRASH_DUMPS is "0" or a plugin installs a handler of its own.
  const std::unique_ptr<CrashHandler> crash_handler =
      CrashHandler::InstallUnlessDisabled(L"" ORVELLA_APP_ID,
                                          L"" ORVELLA_CRASH_WATCHER_FILE);

  // Started from a command prompt, diagnostics go to that console; started
  // under a debugger without one, they get a console of their own.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent()) {
    OpenDebugConsole();
  }

  // Plugins may use COM on the main thread, which must be an STA.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  MarkStartupPhase(StartupPhase::kComInitialized);

  flutter::EngineProject project(L"data");
  project.set_entry_point_arguments(CommandLineArguments());

  FlutterWindow window(project);
  // The crash watcher starts once the window is up, not during start-up,
  // where it would delay the first frame; a crash before that has its dump
  // written from inside the app.
  if (crash_handler) {
    window.SetShownCallback(
        [&crash_handler] { crash_handler->StartWatcher(); });
  }
  if (!window.Create(L"orvella", Win32Window::Point(10, 10),
                     Win32Window::Size(1280, 720))) {
    // Said on standard error, or a start that fails (under Wine: a session
    // without a display) would show nothing but its exit code.
    std::cerr << "Failed to create the top-level window." << std::endl;
    return EXIT_FAILURE;
  }
  window.SetQuitWhenClosed(true);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  ::CoUninitialize();
  WriteStartupPhases();
  return EXIT_SUCCESS;
}
