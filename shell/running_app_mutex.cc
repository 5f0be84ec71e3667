#include "shell/running_app_mutex.h"

RunningAppMutex::RunningAppMutex(const wchar_t* name)
    // Not owned: only the name's existence matters, and a second instance
    // of the app opens the same mutex without waiting.
    : handle_(::CreateMutexW(nullptr, FALSE, name)) {}

RunningAppMutex::~RunningAppMutex() { Release(); }

void RunningAppMutex::Release() {
  if (handle_ != nullptr) {
    ::CloseHandle(handle_);
    handle_ = nullptr;
  }
}
