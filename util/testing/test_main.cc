// The main of every test program: runs the tests with the local application
// data folder pointed at a private folder made for this run and removed
// afterwards, so that no test reaches the user's real folder, whatever
// environment the program is started in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/testing/local_app_data_override.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  firebase::testing::ScopedPrivateLocalAppData private_data;
  return RUN_ALL_TESTS();
}
