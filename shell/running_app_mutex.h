// RunningAppMutex: the named mutex that tells setup programs the app runs.
#ifndef ORVELLA_SHELL_RUNNING_APP_MUTEX_H_
#define ORVELLA_SHELL_RUNNING_APP_MUTEX_H_

#include <windows.h>

// Holds the named mutex |name| open for its lifetime: the installer and the
// uninstaller look for the name and refuse to replace or remove the app's
// files while it exists. Any number of instances (in one or more processes)
// may hold it at once; nothing waits on it. When the mutex cannot be made,
// the app runs all the same and held() is false. Made and destroyed on the
// main thread.
class RunningAppMutex {
 public:
  explicit RunningAppMutex(const wchar_t* name);
  ~RunningAppMutex();

  RunningAppMutex(const RunningAppMutex&) = delete;
  RunningAppMutex& operator=(const RunningAppMutex&) = delete;

  bool held() const { return handle_ != nullptr; }
  // Lets the mutex go before the process ends (the updater, just before it
  // exits for the setup program).
  void Release();

 private:
  HANDLE handle_;
};

#endif  // ORVELLA_SHELL_RUNNING_APP_MUTEX_H_
