#include "shell/running_app_mutex.h"

#include <windows.h>

#include <memory>

#include "gtest/gtest.h"

namespace {

constexpr wchar_t kName[] = L"orvella-running-app-mutex-test";

// Whether a mutex named kName exists, as a setup program checks it.
bool MutexExists() {
  HANDLE handle = ::OpenMutexW(SYNCHRONIZE, FALSE, kName);
  if (handle == nullptr) {
    return false;
  }
  ::CloseHandle(handle);
  return true;
}

// The name exists while any holder lives, and no longer after the last.
TEST(RunningAppMutexTest, NameExistsWhileHeld) {
  ASSERT_FALSE(MutexExists());
  auto first = std::make_unique<RunningAppMutex>(kName);
  EXPECT_TRUE(first->held());
  EXPECT_TRUE(MutexExists());
  {
    RunningAppMutex second(kName);  // a second instance of the app
    EXPECT_TRUE(second.held());
  }
  EXPECT_TRUE(MutexExists());
  first.reset();
  EXPECT_FALSE(MutexExists());
}

}  // namespace
