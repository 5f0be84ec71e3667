// The main of every test program: runs the tests with the local application
// data folder pointed at a private folder made for this run and removed
// afterwards, so that no test reaches the user's real folder, whatever
// environment the program is started in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/testing/local_app_data_override.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  // A death test's child, this program started again with an internal
  // flag, ends without running destructors: a folder of its own would be
  // left behind. It gets an unavailable folder instead, where AppDataDir
  // fails rather than reach the real one.
  if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
    firebase::testing::ScopedLocalAppDataOverride unavailable("");
    return RUN_ALL_TESTS();
  }
  firebase::testing::ScopedPrivateLocalAppData private_data;
  return RUN_ALL_TESTS();
}
