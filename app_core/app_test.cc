// The app registry: creation and its refusals, lookups and listing order, the
// default app, removal with everything an app takes along, and the heartbeat
// an app logs when it is made.
#include "app_core/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app_core/library_registry.h"
#include "app_core/testing/heartbeat_fixture.h"
#include "app_core/testing/log_capture.h"
#include "app_core/testing/temp_dir.h"
#include "async/callback_dispatcher.h"
#include "async/cleanup_notifier.h"

namespace firebase {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Guards tests that share process-wide state: the app registry, the configuration directory and
// the log threshold. GoogleTest calls TearDown before it destroys the fixture's members, so the
// apps go while log_ and config_dir_ still exist.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No configuration file unless a test writes one.
    SetDefaultConfigDirectory((config_dir_.path() + "/").c_str());
    // Heartbeat files are found by package and app name, so a package name of its own keeps a test
    // from reading dates that another one logged.
    package_ = "com.orvella." + testing::UniqueName("app");
  }
  void TearDown() override {
    // Apps go before their files: a heartbeat controller still at work could write a file again
    // after its removal.
    DisposeAllApps();
    SetDefaultConfigDirectory("");
    SetLogThreshold(kSeverityInfo);
    for (const std::string& name : made_names_) {
      testing::RemovePath(testing::HeartbeatFilePath(package_ + "." + name));
    }
  }

  AppOptionSet Options(const std::string& project = "project") {
    AppOptionSet options;
    options.package_name = package_;
    options.api_key = "key";
    options.app_id = "app-id";
    options.project_id = project;
    return options;
  }
  // Notes the name before the attempt, so TearDown covers refused and repeated names too. A test
  // that makes an app through App::Make directly has to add the name to made_names_ itself.
  App* Make(const char* name, const AppOptionSet& options) {
    made_names_.push_back(name);
    return App::Make(options, name);
  }

  testing::ScopedTempDir config_dir_;
  testing::ScopedLogCapture log_;
  std::string package_;
  std::vector<std::string> made_names_;
};

TEST_F(AppTest, SameNameTwiceReturnsTheFirstAppUnchanged) {
  App* first = Make("twice", Options("first"));
  ASSERT_NE(first, nullptr);
  log_.Clear();
  EXPECT_EQ(Make("twice", Options("second")), first);
  EXPECT_EQ(first->options().project_id, "first");
  EXPECT_THAT(log_.lines(),
              ElementsAre("ERROR: App twice already created, options will not "
                          "be applied."));
}

TEST_F(AppTest, IncompleteOptionsRegisterNothing) {
  // Gives the library registry one known entry. Had the refused creation registered the built-in
  // fire-cpp entries, they would show up in the exact user agent text below.
  AddLibraryVersion("flutter-fire-core", "2.32.0");
  EXPECT_EQ(Make("incomplete", Options("")), nullptr);
  EXPECT_EQ(LookUpApp("incomplete"), nullptr);
  EXPECT_THAT(ListApps(), IsEmpty());
  EXPECT_EQ(UserAgentText(), "flutter-fire-core/2.32.0");
  EXPECT_TRUE(log_.Contains(
      "ERROR: App ID, API key, and Project ID must be specified in App "
      "options."));
  // No app was made, so no last app takes the registry along; left in place, this entry would
  // appear in the user agent of later tests.
  DestroyLibraryRegistry();
}

TEST_F(AppTest, MissingOptionsComeFromTheConfigurationFile) {
  testing::WriteFileBytes(config_dir_.Child("google-services.json"), R"({
    "project_info": {"project_id": "from-file"},
    "client": [{"client_info": {"mobilesdk_app_id": "file-app",
                  "android_client_info": {"package_name": "file.package"}},
                "api_key": [{"current_key": "file-key"}]}]})");
  // Only the two empty fields are to be filled: the file also offers "file-key" and
  // "file.package", which must lose to the values already set.
  AppOptionSet options = Options("");
  options.app_id = "";
  App* app = Make("completed", options);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->options().project_id, "from-file");
  EXPECT_EQ(app->options().app_id, "file-app");
  EXPECT_EQ(app->options().api_key, "key");
  EXPECT_EQ(app->options().package_name, package_);
}

TEST_F(AppTest, ListingPutsTheDefaultAppLast) {
  // Made out of alphabetical order, so the expected listing cannot come from creation order. The
  // default name starts with an underscore, which sorts before lowercase letters in ASCII, so
  // plain name order would put it first.
  App* beta = Make("beta", Options());
  App* alpha = Make("alpha", Options());
  App* fallback = Make(kDefaultAppName, Options());
  EXPECT_THAT(ListApps(), ElementsAre(alpha, beta, fallback));
  EXPECT_EQ(FirstAvailableApp(), fallback);
  EXPECT_EQ(LookUpApp("beta"), beta);
  EXPECT_EQ(LookUpApp("gamma"), nullptr);
  delete fallback;
  EXPECT_THAT(ListApps(), ElementsAre(alpha, beta));
  EXPECT_EQ(FirstAvailableApp(), alpha);
}

TEST_F(AppTest, DefaultAppComesAndGoes) {
  EXPECT_EQ(CurrentDefaultApp(), nullptr);
  EXPECT_EQ(FirstAvailableApp(), nullptr);
  made_names_.push_back(kDefaultAppName);
  App* app = App::Make(Options());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), kDefaultAppName);
  EXPECT_EQ(CurrentDefaultApp(), app);
  EXPECT_TRUE(NamesDefaultApp("__FIRAPP_DEFAULT"));
  EXPECT_FALSE(NamesDefaultApp("__FIRAPP_DEFAULT "));
  EXPECT_FALSE(NamesDefaultApp(nullptr));
  delete app;
  EXPECT_EQ(CurrentDefaultApp(), nullptr);
}

TEST_F(AppTest, DefaultAppFromTheConfigurationFileAlone) {
  EXPECT_EQ(App::Make(), nullptr);
  // The package name is spliced into the JSON because this app gets no options from the test: its
  // heartbeat file then falls under package_, where TearDown looks for it.
  testing::WriteFileBytes(config_dir_.Child("google-services-desktop.json"),
                          R"({
    "project_info": {"project_id": "p"},
    "client": [{"client_info": {"mobilesdk_app_id": "a",
                  "android_client_info": {"package_name": ")" +
                              package_ + R"("}},
                "api_key": [{"current_key": "k"}]}]})");
  made_names_.push_back(kDefaultAppName);
  App* app = App::Make();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(CurrentDefaultApp(), app);
  EXPECT_EQ(app->options().package_name, package_);
}

TEST_F(AppTest, LastAppTakesTheLibraryRegistryAndDispatcherAlong) {
  // Counts are compared with this starting value, since other code in the process may hold
  // references. Each app adds one: plus 2 with both, plus 1 after the first deletion, then back to
  // the start.
  const int32_t references = callback::DispatcherReferenceCount();
  App* one = Make("one", Options());
  App* two = Make("two", Options());
  EXPECT_EQ(callback::DispatcherReferenceCount(), references + 2);
  EXPECT_THAT(UserAgentText(), HasSubstr("fire-cpp/11.10.0"));
  delete one;
  EXPECT_EQ(callback::DispatcherReferenceCount(), references + 1);
  EXPECT_FALSE(UserAgentText().empty());
  delete two;
  EXPECT_EQ(callback::DispatcherReferenceCount(), references);
  EXPECT_EQ(UserAgentText(), "");
  // The next app registers the built-in entries afresh.
  Make("three", Options());
  EXPECT_EQ(LibraryVersionOf("fire-cpp-os"), "windows");
}

TEST_F(AppTest, RegistryLinesCarryTheOptionsAndAddress) {
  // The lines expected here are debug lines, which the usual info threshold would drop; TearDown
  // restores that threshold.
  SetLogThreshold(kSeverityDebug);
  AppOptionSet options = Options();
  options.database_url = "https://db";
  options.messaging_sender_id = "sender";
  options.storage_bucket = "bucket";
  App* app = Make("logged", options);
  char tag[16];
  // The log shows the low 32 bits of the address as eight hex digits, so a 64-bit address
  // 0x1a2b3c4d5e6 becomes 0x2b3c4d5e6 cut to 0xb3c4d5e6. The text takes 11 bytes with its
  // terminator.
  std::snprintf(tag, sizeof(tag), "0x%08x",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(app)));
  EXPECT_THAT(
      log_.lines(),
      ElementsAre(
          "DEBUG: Creating Firebase App logged for Firebase C++ 11.10.0",
          "DEBUG: Validating semaphore creation.",
          std::string("DEBUG: Added app name=logged: options, "
                      "api_key=key, app_id=app-id, database_url=https:"
                      "//db, messaging_sender_id=sender, "
                      "storage_bucket=bucket, project_id=project (") +
              tag + ")"));
  log_.Clear();
  delete app;
  EXPECT_THAT(
      log_.lines(),
      Contains(std::string("DEBUG: Deleting app logged (") + tag + ")"));
}

TEST_F(AppTest, EntryHoldsTheLoggerAndCleanupNotifier) {
  App* app = Make("entry", Options());
  Logger* logger = LookUpAppLogger("entry");
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->GetThreshold(), kSeverityVerbose);
  EXPECT_EQ(LookUpAppLogger("other"), nullptr);
  CleanupNotifierList* notifier =
      CleanupNotifierList::FindNotifierForOwner(app);
  ASSERT_NE(notifier, nullptr);
  // Static, so that the lambda can use the counter without a capture; a lambda that captures does
  // not convert to a plain function pointer.
  static int cleaned;
  static int object;
  cleaned = 0;  // also when the test runs again in the same process
  notifier->RegisterCleanup(&object, [](void*) { ++cleaned; });
  delete app;
  EXPECT_EQ(cleaned, 1);
  EXPECT_EQ(CleanupNotifierList::FindNotifierForOwner(app), nullptr);
}

// Registered once for the whole process; disabled again at the end.
AppInitializer g_counting_initializer = {
    "orvella-test-initializer",
    [](App* app) -> int32_t {
      // Two different results show that the initializer was given the new app itself: 42 comes
      // back only for the name used in the test below.
      return app->name() == "with-initializer" ? 42 : 7;
    },
    [](App*) {}, true};

TEST_F(AppTest, InitializersRunForEachNewApp) {
  RegisterAppInitializer(g_counting_initializer);
  // The registration lasts as long as the process. Enabling it here lets the test run again after
  // an earlier run disabled it, and disabling it at the end keeps it away from other tests' apps.
  SetAppInitializerEnabled("orvella-test-initializer", true);
  App* app = Make("with-initializer", Options());
  EXPECT_EQ(app->init_results().at("orvella-test-initializer"), 42);
  SetAppInitializerEnabled("orvella-test-initializer", false);
}

TEST_F(AppTest, DisposingRemovesTheOthersFirstThenTheDefault) {
  SetLogThreshold(kSeverityDebug);
  Make(kDefaultAppName, Options());
  Make("zulu", Options());
  Make("alpha", Options());
  log_.Clear();
  DisposeAllApps();
  std::vector<std::string> deleted;
  for (const std::string& line : log_.lines()) {
    if (line.rfind("DEBUG: Deleting app ", 0) == 0) {
      // The prefix is 20 characters long, so the name starts at index 20 and ends before the next
      // space. In "DEBUG: Deleting app zulu (0x...)" that space is at 24, which gives the four
      // characters "zulu".
      deleted.push_back(line.substr(20, line.find(' ', 20) - 20));
    }
  }
  EXPECT_THAT(deleted, ElementsAre("alpha", "zulu", kDefaultAppName));
  EXPECT_THAT(ListApps(), IsEmpty());
  EXPECT_EQ(CurrentDefaultApp(), nullptr);
}

TEST_F(AppTest, NewAppLogsTodaysHeartbeatUnderTheUserAgent) {
  AddLibraryVersion("flutter-fire-core", "2.32.0");
  // UTC midnight may pass while the test runs, so the date is read before and after, and the
  // logged one may equal either.
  const std::string before = heartbeat::DateProviderImpl().CurrentDate();
  App* app = Make("heartbeat", Options());
  ASSERT_NE(app, nullptr);
  // Read while the app exists, because deleting the last app empties the user agent text.
  const std::string user_agent = UserAgentText();
  const std::string identity = package_ + ".heartbeat";
  ASSERT_TRUE(testing::WaitFor([&] {
    return !testing::PollHeartbeatFile(identity).last_logged_date.empty();
  }));
  delete app;
  const std::string after = heartbeat::DateProviderImpl().CurrentDate();

  const heartbeat::HeartbeatLog log = testing::ReadHeartbeatFile(identity);
  EXPECT_TRUE(log.last_logged_date == before || log.last_logged_date == after);
  ASSERT_EQ(log.heartbeats.count(user_agent), 1u) << user_agent;
  EXPECT_THAT(log.heartbeats.at(user_agent), ElementsAre(log.last_logged_date));
  // The flutter entry was added first yet comes last, so the order is by name and not by
  // registration. The exact text holds only for a build with these platform entries.
  EXPECT_EQ(user_agent,
            "fire-cpp/11.10.0 fire-cpp-arch/x86_64 "
            "fire-cpp-buildsrc/github_action_built fire-cpp-os/windows "
            "fire-cpp-stl/MD flutter-fire-core/2.32.0");
}

TEST_F(AppTest, ControllerOutlivingItsAppStillWorks) {
  App* app = Make("outlived", Options());
  std::shared_ptr<heartbeat::HeartbeatController> controller =
      app->heartbeat_controller();
  ASSERT_NE(controller, nullptr);
  delete app;
  controller->RecordHeartbeat();  // its logger and dates are shared, not lent
  EXPECT_TRUE(testing::WaitFor([this] {
    return !testing::PollHeartbeatFile(package_ + ".outlived")
                .last_logged_date.empty();
  }));
  // Gives up the reference the test kept beyond the app. Destroying the controller shuts its
  // scheduler down, so no task is left to write the file when TearDown removes it.
  controller.reset();
}

}  // namespace
}  // namespace firebase
