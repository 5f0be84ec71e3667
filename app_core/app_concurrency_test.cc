// Apps made, looked up and removed from several threads at once, each with a
// heartbeat controller whose worker writes while the registry changes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_core/app.h"
#include "app_core/library_registry.h"
#include "app_core/testing/heartbeat_fixture.h"
#include "app_core/testing/log_capture.h"
#include "app_core/testing/temp_dir.h"

namespace firebase {
namespace {

TEST(AppConcurrencyTest, ThreadsMakeListAndRemoveApps) {
  testing::ScopedLogCapture log;
  testing::ScopedTempDir config_dir;
  SetDefaultConfigDirectory((config_dir.path() + "/").c_str());
  const std::string package = "com.orvella." + testing::UniqueName("race");
  AppOptionSet options;
  options.package_name = package;
  options.api_key = "key";
  options.app_id = "app";
  options.project_id = "project";

  constexpr int kThreads = 4;
  constexpr int kAppsPerThread = 5;
  std::vector<App*> shared(kThreads, nullptr);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      std::vector<App*> own;
      for (int i = 0; i < kAppsPerThread; ++i) {
        const std::string name =
            "t" + std::to_string(t) + "-" + std::to_string(i);
        own.push_back(App::Make(options, name.c_str()));
        AddLibraryVersion(("lib-" + std::to_string(t)).c_str(), "1");
        ListApps();
        UserAgentText();
      }
      // One name made by every thread: the loser of a race gets the winner's
      // app (after an assertion report under this test's log sink).
      shared[t] = App::Make(options, "shared");
      for (size_t i = 0; i + 1 < own.size(); ++i) delete own[i];
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();

  for (App* app : shared) EXPECT_EQ(app, shared[0]);
  const std::vector<App*> listed = ListApps();
  EXPECT_EQ(listed.size(), static_cast<size_t>(kThreads + 1));
  std::set<std::string> names;
  for (App* app : listed) names.insert(app->name());
  EXPECT_EQ(names.count("shared"), 1u);
  DisposeAllApps();
  EXPECT_TRUE(ListApps().empty());
  EXPECT_EQ(UserAgentText(), "");
  SetDefaultConfigDirectory("");

  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kAppsPerThread; ++i) {
      testing::RemovePath(testing::HeartbeatFilePath(
          package + ".t" + std::to_string(t) + "-" + std::to_string(i)));
    }
  }
  testing::RemovePath(testing::HeartbeatFilePath(package + ".shared"));
}

}  // namespace
}  // namespace firebase
