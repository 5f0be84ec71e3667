// EngineProject and FlutterEngine against the stand-in engine: the launch
// record, registrars, ownership of the engine, and creation failure.

#include "embedding/flutter_engine.h"

#include <memory>
#include <string>
#include <vector>

#include "embedding/engine_project.h"
#include "gtest/gtest.h"
#include "standin/engine/standin_control.h"
#include "standin/engine/standin_testing.h"

namespace flutter {
namespace {

using standin::test::CallCounts;

TEST(EngineProjectTest, PathsBelowTheBaseDirectory) {
  // A relative base gives relative paths; nothing is made absolute.
  EngineProject project(L"data");
  EXPECT_EQ(project.assets_path(), L"data\\flutter_assets");
  EXPECT_EQ(project.icu_data_path(), L"data\\icudtl.dat");
  EXPECT_EQ(project.aot_library_path(), L"data\\app.so");
  EXPECT_EQ(project.entry_point(), "");
  EXPECT_TRUE(project.entry_point_arguments().empty());
  project.set_entry_point_arguments({"a", "b"});
  EXPECT_EQ(project.entry_point_arguments(),
            std::vector<std::string>({"a", "b"}));
}

class FlutterEngineTest : public ::testing::Test {
 protected:
  // Built anew for each test. Its base directory is one the engine can start from, and the failure
  // test appends to it to get one that it cannot.
  standin::test::TemporaryProject project_;
};

TEST_F(FlutterEngineTest, LaunchesWithTheProjectsPathsAndArguments) {
  struct Case {
    std::vector<std::string> arguments;
  };
  // Covers no arguments and three; "with space" must arrive as one argument, not two.
  for (const Case& test_case :
       {Case{{}}, Case{{"first", "with space", "third"}}}) {
    SCOPED_TRACE(test_case.arguments.size());
    EngineProject project(project_.base_directory());
    project.set_entry_point_arguments(test_case.arguments);
    // The project is a named local that outlives the engine, so the launch record can be compared
    // with it below.
    FlutterEngine engine(project);
    FlutterDesktopEngineRef handle = StandinLastCreatedEngine();
    ASSERT_NE(handle, nullptr);

    StandinLaunch launch;
    StandinGetLaunch(handle, &launch);
    EXPECT_EQ(launch.assets_path, project.assets_path());
    EXPECT_EQ(launch.icu_data_path, project.icu_data_path());
    EXPECT_EQ(launch.aot_library_path, project.aot_library_path());
    ASSERT_NE(launch.entry_point, nullptr);  // empty, never null
    EXPECT_STREQ(launch.entry_point, "");
    EXPECT_EQ(launch.argument_count,
              static_cast<int32_t>(test_case.arguments.size()));
    // The array is null exactly when there are no arguments, matching the constructor's special
    // case.
    EXPECT_EQ(launch.argument_array_was_null, test_case.arguments.empty());
    for (size_t i = 0; i < test_case.arguments.size(); ++i) {
      EXPECT_EQ(StandinGetArgument(handle, i), test_case.arguments[i]);
    }
  }
}

TEST_F(FlutterEngineTest, OwningEngineShutsTheEngineDownOnce) {
  // Counts are compared as differences, so calls made by earlier tests do not matter.
  const StandinCallCounts before = CallCounts();
  {
    FlutterEngine engine{EngineProject(project_.base_directory())};
    EXPECT_NE(engine.Messenger(), nullptr);
    FlutterDesktopPluginRegistrarRef registrar =
        engine.RegistrarForPlugin("Plugin");
    EXPECT_NE(registrar, nullptr);
    // Asking twice for one name yields the same registrar, not a second one.
    EXPECT_EQ(engine.RegistrarForPlugin("Plugin"), registrar);
    engine.ReloadSystemFonts();
  }
  // Read after the inner scope closes, because the destructor must have run for the destroy to be
  // counted.
  const StandinCallCounts after = CallCounts();
  EXPECT_EQ(after.engine_destroys - before.engine_destroys, 1u);
  EXPECT_EQ(after.system_font_reloads - before.system_font_reloads, 1u);
  EXPECT_EQ(StandinLastCreatedEngine(), nullptr);
}

TEST_F(FlutterEngineTest, ReleasedEngineIsNotShutDownByTheWrapper) {
  FlutterDesktopEngineRef handle;
  const StandinCallCounts before = CallCounts();
  {
    FlutterEngine engine{EngineProject(project_.base_directory())};
    // The handle is kept outside the scope, so it can be compared and used once the wrapper has
    // gone.
    handle = engine.ReleaseHandle();
  }
  EXPECT_EQ(CallCounts().engine_destroys, before.engine_destroys);
  EXPECT_EQ(StandinLastCreatedEngine(), handle);
  // The test took over ownership with ReleaseHandle, so it has to shut the engine down itself.
  EXPECT_TRUE(FlutterDesktopEngineDestroy(handle));
}

TEST_F(FlutterEngineTest, MissingAssetsLeaveNoEngine) {
  const StandinCallCounts before = CallCounts();
  {
    // The added "x" names a directory without the project's assets, so creation returns null. The
    // constructor does not throw, and the wrapper can still be queried.
    FlutterEngine engine{EngineProject(project_.base_directory() + L"x")};
    EXPECT_EQ(engine.Messenger(), nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(engine.RegistrarForPlugin("Plugin"), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Cannot get plugin registrar on an engine that isn't running; "
              "call Run first.\n");
  }
  const StandinCallCounts after = CallCounts();
  // Creation was attempted once and failed. The two unchanged counts below show that the null
  // handle reached neither the destroy call nor the registrar call.
  EXPECT_EQ(after.engine_creates - before.engine_creates, 1u);
  EXPECT_EQ(after.engine_destroys, before.engine_destroys);
  EXPECT_EQ(after.registrar_requests, before.registrar_requests);
}

}  // namespace
}  // namespace flutter
