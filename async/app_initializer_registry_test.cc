// The app initializer registry: name order, results, enabling by name and
// all at once, and the registry's log lines. The registry is process-wide
// and never forgets a record, so each test starts from a reset registry and
// fresh records.
#include "async/app_initializer_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/internal/app_initializer_registry_for_test.h"
#include "async/internal/log_capture_for_test.h"

namespace firebase {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

std::vector<std::string> g_runs;
App* const kApp = reinterpret_cast<App*>(0x1000);

int32_t CreateA(App* app) {
  g_runs.push_back(app == kApp ? "create a" : "create a: wrong app");
  return 11;
}
int32_t CreateB(App*) {
  g_runs.push_back("create b");
  return 22;
}
void DestroyA(App*) { g_runs.push_back("destroy a"); }
void DestroyB(App*) { g_runs.push_back("destroy b"); }
int32_t CreateAsksRegistry(App*) {
  // The registry lock is held while steps run; asking again must not block.
  return IsAppInitializerEnabled("reentrant") ? 1 : 0;
}

// These records live for the process, as the registry requires.
AppInitializer g_a{"a", CreateA, DestroyA, true};
AppInitializer g_b{"b", CreateB, DestroyB, true};
AppInitializer g_no_steps{"c-no-steps", nullptr, nullptr, true};
AppInitializer g_disabled{"d-disabled", CreateB, DestroyB, false};
AppInitializer g_duplicate_a{"a", CreateB, nullptr, true};
AppInitializer g_reentrant{"reentrant", CreateAsksRegistry, nullptr, true};

// Regression: the empty-registry test passed only when it ran before the
// others, which leave records in the process-wide registry.
class AppInitializerRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

 private:
  static void Reset() {
    internal::ResetAppInitializerRegistryForTesting();
    for (AppInitializer* record :
         {&g_a, &g_b, &g_no_steps, &g_duplicate_a, &g_reentrant}) {
      record->enabled = true;
    }
    g_disabled.enabled = false;
    g_runs.clear();
  }
};

TEST_F(AppInitializerRegistryTest, EmptyRegistryEmptiesTheResults) {
  AppInitializerResults results{{"stale", 5}};
  RunAppInitializers(kApp, &results);
  EXPECT_TRUE(results.empty());
  RunAppFinalizers(kApp);
  testing::ScopedLogCapture log;
  SetAllAppInitializersEnabled(false);  // no map yet: nothing is logged
  SetAppInitializerEnabled("a", true);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(IsAppInitializerEnabled("a"));
}

TEST_F(AppInitializerRegistryTest, RegistersRunsAndToggles) {
  testing::ScopedLogCapture log;
  RegisterAppInitializer(g_b);
  RegisterAppInitializer(g_a);
  RegisterAppInitializer(g_no_steps);
  RegisterAppInitializer(g_disabled);
  RegisterAppInitializer(g_duplicate_a);
  EXPECT_THAT(
      log.Messages(kSeverityDebug),
      ElementsAre("Registered app initializer b (enabled: 1)",
                  "Registered app initializer a (enabled: 1)",
                  "Registered app initializer c-no-steps (enabled: 1)",
                  "Registered app initializer d-disabled (enabled: 0)"));
  EXPECT_THAT(log.Messages(kSeverityWarning),
              ElementsAre("a is already registered for callbacks on app "
                          "initialization,  ignoring."));

  g_runs.clear();
  AppInitializerResults results;
  RunAppInitializers(kApp, &results);
  EXPECT_THAT(g_runs, ElementsAre("create a", "create b"));
  EXPECT_THAT(results, UnorderedElementsAre(Pair("a", 11), Pair("b", 22),
                                            Pair("c-no-steps", 0)));
  g_runs.clear();
  RunAppFinalizers(kApp);
  EXPECT_THAT(g_runs, ElementsAre("destroy a", "destroy b"));

  SetAppInitializerEnabled("d-disabled", true);
  EXPECT_TRUE(IsAppInitializerEnabled("d-disabled"));
  RunAppInitializers(kApp, &results);
  EXPECT_EQ(results.count("d-disabled"), 1u);
  EXPECT_FALSE(IsAppInitializerEnabled("unknown"));

  testing::ScopedLogCapture toggles;
  SetAppInitializerEnabled("unknown", false);
  SetAppInitializerEnabled("b", false);
  SetAllAppInitializersEnabled(false);
  EXPECT_THAT(
      toggles.Messages(kSeverityDebug),
      ElementsAre("App initializer unknown not found, failed to "
                  "enable.",
                  "Disabling app initializer b",
                  "Disabling all app initializers", "Disable a", "Disable b",
                  "Disable c-no-steps", "Disable d-disabled"));
  g_runs.clear();
  RunAppInitializers(kApp, &results);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(g_runs.empty());

  SetAllAppInitializersEnabled(true);
  RegisterAppInitializer(g_reentrant);
  RunAppInitializers(kApp, nullptr);  // results are optional
  RunAppInitializers(kApp, &results);
  EXPECT_EQ(results["reentrant"], 1);
}

}  // namespace
}  // namespace firebase
