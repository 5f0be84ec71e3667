// Library registration, the user-agent text and the outermost SDK.
#include "app_core/library_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_core/testing/log_capture.h"

namespace firebase {
namespace {

using ::testing::ElementsAre;
using testing::ScopedLogCapture;

// The registry is shared by the whole process, so it is destroyed on both sides of each test:
// entries and the built-in flag neither arrive from earlier tests nor leak into later ones.
class LibraryRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { DestroyLibraryRegistry(); }
  void TearDown() override { DestroyLibraryRegistry(); }
  // GoogleTest makes a new fixture object for each test, so each starts with its own capture.
  ScopedLogCapture log_;
};

TEST_F(LibraryRegistryTest, UserAgentOfThisSystem) {
  // Registered first but expected last, which shows that names and not registration order decide
  // the text.
  AddLibraryVersion("flutter-fire-core", "2.32.0");
  AddBuiltInLibraries();
  EXPECT_EQ(UserAgentText(),
            "fire-cpp/11.10.0 fire-cpp-arch/x86_64 "
            "fire-cpp-buildsrc/github_action_built fire-cpp-os/windows "
            "fire-cpp-stl/MD flutter-fire-core/2.32.0");
  EXPECT_THAT(log_.lines(), ElementsAre());
}

TEST_F(LibraryRegistryTest, EmptyRegistryHasAnEmptyUserAgent) {
  EXPECT_EQ(UserAgentText(), "");
  AddLibraryVersion("a", "");
  // The slash stays even when the version is empty.
  EXPECT_EQ(UserAgentText(), "a/");
}

TEST_F(LibraryRegistryTest, SameVersionAgainChangesNothing) {
  AddLibraryVersion("fire-cpp", "11.10.0");
  // The equal version is noticed before the warning is considered, so nothing is logged.
  AddLibraryVersion("fire-cpp", "11.10.0");
  EXPECT_EQ(UserAgentText(), "fire-cpp/11.10.0");
  EXPECT_THAT(log_.lines(), ElementsAre());
}

TEST_F(LibraryRegistryTest, OtherVersionOverridesWithAWarning) {
  AddLibraryVersion("fire-cpp", "11.10.0");
  AddLibraryVersion("fire-cpp", "12.0.0");
  EXPECT_EQ(UserAgentText(), "fire-cpp/12.0.0");
  EXPECT_THAT(log_.lines(),
              ElementsAre("WARNING: Library fire-cpp is already registered "
                          "with version 11.10.0. This will be overridden with "
                          "version 12.0.0."));
}

TEST_F(LibraryRegistryTest, EmptyVersionIsReplacedSilently) {
  AddLibraryVersion("lib", "");
  AddLibraryVersion("lib", "1.0");
  EXPECT_EQ(LibraryVersionOf("lib"), "1.0");
  // An unknown name and one registered with an empty version look the same here; only the user
  // agent tells them apart.
  EXPECT_EQ(LibraryVersionOf("unknown"), "");
  EXPECT_THAT(log_.lines(), ElementsAre());
}

TEST_F(LibraryRegistryTest, AgentTextRegistersEachToken) {
  // Six tokens, five entries: "b/2/x" splits at its first slash only, "//c/3" loses its leading
  // slashes, "d" and "e/" both get empty versions, and "///" has no name and is dropped.
  AddLibrariesFromAgentText("  a/1   b/2/x //c/3 d e/ /// ");
  EXPECT_EQ(LibraryVersionOf("a"), "1");
  EXPECT_EQ(LibraryVersionOf("b"), "2/x");
  EXPECT_EQ(LibraryVersionOf("c"), "3");
  EXPECT_EQ(LibraryVersionOf("d"), "");
  EXPECT_EQ(LibraryVersionOf("e"), "");
  EXPECT_EQ(UserAgentText(), "a/1 b/2/x c/3 d/ e/");
}

TEST_F(LibraryRegistryTest, NamesAreInByteOrder) {
  AddLibraryVersion("flutter-fire-core", "1");
  AddLibraryVersion("fire-cpp-arch", "2");
  // Names are compared without their versions, so "fire-cpp" precedes "fire-cpp-arch" as its
  // prefix. Sorting the joined texts would reverse them, because '-' (0x2D) is below '/' (0x2F).
  AddLibraryVersion("fire-cpp", "3");
  AddLibraryVersion("\xc3\xa9-lib", "4");  // bytes above 0x7F sort last
  // 'Z' (0x5A) is below 'f' (0x66), so this goes first; an order that ignored case would put it
  // after the "f" names.
  AddLibraryVersion("Zeta", "5");
  EXPECT_EQ(UserAgentText(),
            "Zeta/5 fire-cpp/3 fire-cpp-arch/2 flutter-fire-core/1 "
            "\xc3\xa9-lib/4");
}

TEST_F(LibraryRegistryTest, OutermostSdkFollowsTheSearchOrder) {
  EXPECT_EQ(FindOutermostSdk().name, "");
  AddBuiltInLibraries();
  SdkVersion sdk = FindOutermostSdk();
  EXPECT_EQ(sdk.name, "fire-cpp");
  EXPECT_EQ(sdk.version, "11.10.0");
  AddLibraryVersion("fire-unity", "");  // an empty version does not count
  // "fire-unity" is searched first but is passed over for its empty version, and "fire-mono" then
  // wins over the built-in "fire-cpp".
  AddLibraryVersion("fire-mono", "5.0");
  sdk = FindOutermostSdk();
  EXPECT_EQ(sdk.name, "fire-mono");
  EXPECT_EQ(sdk.version, "5.0");
}

TEST_F(LibraryRegistryTest, BuiltInsAreRegisteredOncePerRegistry) {
  AddBuiltInLibraries();
  AddLibraryVersion("fire-cpp", "custom");
  // Overriding 11.10.0 with "custom" logged a warning; clearing it lets the check below cover the
  // second AddBuiltInLibraries alone.
  log_.Clear();
  AddBuiltInLibraries();  // does not put 11.10.0 back
  EXPECT_EQ(LibraryVersionOf("fire-cpp"), "custom");
  EXPECT_THAT(log_.lines(), ElementsAre());

  // The built-in flag goes with the table. UserAgentText then makes an empty table whose flag is
  // unset, so the built-ins are registered again.
  DestroyLibraryRegistry();
  EXPECT_EQ(UserAgentText(), "");
  AddBuiltInLibraries();
  EXPECT_EQ(LibraryVersionOf("fire-cpp"), "11.10.0");
}

}  // namespace
}  // namespace firebase
