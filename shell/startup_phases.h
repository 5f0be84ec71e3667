// Start-up phases: the instants at which the host passes the steps that lead
// to its first visible window, recorded for the start-up benchmark.
#ifndef ORVELLA_SHELL_STARTUP_PHASES_H_
#define ORVELLA_SHELL_STARTUP_PHASES_H_

// The steps, in the order the host passes them.
enum class StartupPhase {
  kEntryPoint,             // wWinMain reached: the loader's work is done
  kComInitialized,         // the main thread is a COM single-threaded apartment
  kWindowCreated,          // the native top-level window exists, hidden
  kViewControllerCreated,  // the engine runs and its view exists
  kPluginsRegistered,      // every plugin of the list has its registrar
  kFirstFrame,             // the engine reported its first frame
  kWindowShown,            // the top-level window is visible
};

// Records the current instant for |phase| when the environment variable
// "ORVELLA_STARTUP_PHASES" names a file; otherwise it costs one look at the
// environment on the first call and a test of a flag after that. A phase
// marked twice keeps its first instant. Main thread only.
void MarkStartupPhase(StartupPhase phase);

// When recording, writes the phases marked so far to the named file, one
// line each in the order above: the phase's name and the microseconds from
// the process's creation, on the clock of the process creation time, e.g.
// "entry_point 41873". Phases never marked are left out. Nothing is reported
// when the file cannot be written. Main thread only; meant for the end of the
// run, where writing costs the window nothing.
void WriteStartupPhases();

#endif  // ORVELLA_SHELL_STARTUP_PHASES_H_
