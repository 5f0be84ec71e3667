// The Firebase core plugin end to end against the stand-in engine and the app
// runtime: registered through its C entry point, driven with request bytes
// written out by hand, answered with exact reply bytes.
#include "core_plugin/firebase_core_plugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app_core/app.h"
#include "app_core/library_registry.h"
#include "core_plugin/firebase_core_plugin_c_api.h"
#include "core_plugin/testing/app_runtime_sandbox.h"
#include "core_plugin/testing/channel_harness.h"

namespace firebase_core_windows {
namespace {

using test::Bytes;
using test::ErrorReply;
using test::Join;
using test::kNull;
using test::kNullSuccessReply;
using test::ListHeader;
using test::Text;

const char kDefaultAppName[] = "__FIRAPP_DEFAULT";

// The plugin's list-form options as the UI side writes them: tag 128, then
// the 14 positions (null for an absent optional text).
Bytes OptionsRecord(const std::string& api_key, const std::string& app_id,
                    const std::string& sender, const std::string& project,
                    const std::vector<std::optional<std::string>>& optional) {
  Bytes bytes = Join({{0x80},
                      ListHeader(14),
                      Text(api_key),
                      Text(app_id),
                      Text(sender),
                      Text(project)});
  // Fills positions 4 to 13, so the record has 14 elements whatever the length of |optional|.
  // Given {nullopt, "u"}, position 4 is null, position 5 is "u" and positions 6 to 13 are null.
  for (size_t i = 0; i < 10; ++i) {
    const Bytes element =
        i < optional.size() && optional[i] ? Text(*optional[i]) : kNull;
    bytes.insert(bytes.end(), element.begin(), element.end());
  }
  return bytes;
}

// Positions 4..13 of the options list: extra_4, database_url,
// storage_bucket, extra_7, tracking_id, extra_9 .. extra_13.
enum OptionalPosition {
  kExtra4,
  kDatabaseUrl,
  kStorageBucket,
  kExtra7,
  kTrackingId
};

// The options bytes already begin with their own tag, so they are placed as the second element
// unchanged.
Bytes InitializeAppRequest(const std::string& name, const Bytes& options) {
  return Join({ListHeader(2), Text(name), options});
}

// The response record (tag 129) for an app, with its options as a plain list
// whose optional positions are all null except database_url and
// storage_bucket; no flag, empty map.
Bytes ResponseRecord(const std::string& name, const std::string& api_key,
                     const std::string& app_id, const std::string& sender,
                     const std::string& project,
                     const std::optional<std::string>& database_url,
                     const std::optional<std::string>& storage_bucket) {
  // The inner list adds up to 14: four texts, one null, the two optional texts and seven nulls,
  // written as seven zero bytes because null is encoded as a single zero byte. The options carry
  // no 0x80 tag here, unlike in a request. The last two bytes are a map type byte and a size of
  // zero.
  return Join({{0x81},
               ListHeader(4),
               Text(name),
               ListHeader(14),
               Text(api_key),
               Text(app_id),
               Text(sender),
               Text(project),
               kNull,
               database_url ? Text(*database_url) : kNull,
               storage_bucket ? Text(*storage_bucket) : kNull,
               Bytes(7, 0x00),
               kNull,
               {0x0D, 0x00}});
}

// Gives each test a freshly registered plugin and an empty app registry. Registration goes through
// the C entry point, so the tests cover the same path as the shell: engine handle, registrar
// wrapper, channel handlers, reply bytes.
class FirebaseCorePluginTest : public ::testing::Test {
 protected:
  // The members are constructed before this body runs, so the registrar handle exists and the
  // sandbox is in place when the plugin registers.
  FirebaseCorePluginTest() : harness_("FirebaseCorePluginCApi") {
    FirebaseCorePluginCApiRegisterWithRegistrar(harness_.registrar_handle());
  }

  // An empty optional never equals a byte vector, so comparing the result with expected bytes also
  // fails when there is no reply.
  std::optional<Bytes> Request(const char* channel, const Bytes& request) {
    return harness_.Request(channel, request);
  }

  // Made first and destroyed last: the runtime's apps are disposed of before
  // and after each test, in a working directory of the test's own.
  test::AppRuntimeSandbox sandbox_;
  test::ChannelHarness harness_;
};

TEST_F(FirebaseCorePluginTest, RegistrationBindsSixChannelsAndTheLibrary) {
  for (const char* channel :
       {kInitializeAppChannel, kInitializeCoreChannel,
        kOptionsFromResourceChannel, kSetAutomaticDataCollectionEnabledChannel,
        kSetAutomaticResourceManagementEnabledChannel, kDeleteChannel}) {
    EXPECT_TRUE(harness_.HasHandler(channel)) << channel;
  }
  // Looks for the name and version joined by a slash anywhere in the text, leaving the rest of it
  // open.
  EXPECT_NE(firebase::UserAgentText().find("flutter-fire-core/2.32.0"),
            std::string::npos)
      << firebase::UserAgentText();
}

// Sends more than comes back: the extra texts and the tracking ID are absent from the reply,
// though the app itself keeps the tracking ID.
TEST_F(FirebaseCorePluginTest, NewAppEchoesTheRequestWithoutTrackingId) {
  // The six texts fill positions 4 to 9, so "UA-1" at index 4 lands in position 8, the tracking
  // ID. Positions 10 to 13 are null.
  const Bytes options =
      OptionsRecord("key", "1:2:android:3", "sender", "proj",
                    {"x4", "https://db.example", "bucket", "x7", "UA-1", "x9"});
  EXPECT_EQ(Request(kInitializeAppChannel, InitializeAppRequest("a", options)),
            Join({ListHeader(1),
                  ResponseRecord("a", "key", "1:2:android:3", "sender", "proj",
                                 "https://db.example", "bucket")}));

  const firebase::App* app = firebase::LookUpApp("a");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->options().tracking_id, "UA-1");
  EXPECT_EQ(app->options().database_url, "https://db.example");
  EXPECT_EQ(app->options().storage_bucket, "bucket");
  // The request has no position that feeds the package name, so it stays empty.
  EXPECT_EQ(app->options().package_name, "");
}

// A repeated name is not an error. The second request differs in all four required texts and adds
// a database URL, yet the reply is byte for byte the first one.
TEST_F(FirebaseCorePluginTest, SecondInitializeAppDescribesTheFirstOptions) {
  const Bytes first_reply =
      Join({ListHeader(1), ResponseRecord("a", "key1", "id1", "s1", "p1",
                                          std::nullopt, std::nullopt)});
  EXPECT_EQ(Request(kInitializeAppChannel,
                    InitializeAppRequest(
                        "a", OptionsRecord("key1", "id1", "s1", "p1", {}))),
            first_reply);
  EXPECT_EQ(Request(kInitializeAppChannel,
                    InitializeAppRequest(
                        "a", OptionsRecord("key2", "id2", "s2", "p2",
                                           {std::nullopt, "https://other"}))),
            first_reply);
  // Checks the registry too, since matching replies alone would not show which key the app holds.
  EXPECT_EQ(firebase::LookUpApp("a")->options().api_key, "key1");
}

// The empty text at index 1 arrives as a present database URL and leaves as null. The app is still
// created, as the URL is not a required option.
TEST_F(FirebaseCorePluginTest, EmptyDatabaseUrlIsSentBackAbsent) {
  EXPECT_EQ(
      Request(kInitializeAppChannel,
              InitializeAppRequest(
                  "e", OptionsRecord("k", "i", "s", "p", {std::nullopt, ""}))),
      Join({ListHeader(1), ResponseRecord("e", "k", "i", "s", "p", std::nullopt,
                                          std::nullopt)}));
  ASSERT_NE(firebase::LookUpApp("e"), nullptr);
  EXPECT_EQ(firebase::LookUpApp("e")->options().database_url, "");
}

TEST_F(FirebaseCorePluginTest, InitializeCoreOnAnEmptyRegistry) {
  // With no apps the answer is a list holding an empty list, not a list holding null.
  EXPECT_EQ(Request(kInitializeCoreChannel, kNull),
            Join({ListHeader(1), ListHeader(0)}));
  // Listing must not bring the default app into being as a side effect.
  EXPECT_EQ(firebase::LookUpApp(kDefaultAppName), nullptr);
}

// The apps are made in the order b, a, default, so the expected order cannot come from creation
// order. Nor is it plain byte order: an underscore (0x5F) sorts before "a" (0x61), which would put
// the default app first, yet it is expected last.
TEST_F(FirebaseCorePluginTest, InitializeCoreListsNamedAppsThenTheDefault) {
  for (const char* name : {"b", "a", kDefaultAppName}) {
    const Bytes request = InitializeAppRequest(
        name, OptionsRecord(std::string("k") + name, "i", "s", "p", {}));
    const std::optional<Bytes> reply = Request(kInitializeAppChannel, request);
    // Bytes 0 and 1 are the outer list's type and size, so byte 2 is the tag of its first element.
    // 0x81 there means a response record; an error reply has a text in that place. The size test
    // comes first to keep the index in range.
    ASSERT_TRUE(reply && reply->size() > 3 && (*reply)[2] == 0x81) << name;
  }
  EXPECT_EQ(
      Request(kInitializeCoreChannel, kNull),
      Join(
          {ListHeader(1), ListHeader(3),
           ResponseRecord("a", "ka", "i", "s", "p", std::nullopt, std::nullopt),
           ResponseRecord("b", "kb", "i", "s", "p", std::nullopt, std::nullopt),
           ResponseRecord(kDefaultAppName, std::string("k") + kDefaultAppName,
                          "i", "s", "p", std::nullopt, std::nullopt)}));
}

// Uses both a known and an unknown name, since the operations acknowledge either. The listing at
// the end is what shows that nothing changed.
TEST_F(FirebaseCorePluginTest, SettingsAndDeleteChangeNothing) {
  Request(kInitializeAppChannel,
          InitializeAppRequest("a", OptionsRecord("k", "i", "s", "p", {})));
  EXPECT_EQ(Request(kDeleteChannel, Join({ListHeader(1), Text("a")})),
            kNullSuccessReply);
  EXPECT_EQ(Request(kDeleteChannel, Join({ListHeader(1), Text("nobody")})),
            kNullSuccessReply);
  // In the standard encoding 0x02 is false and 0x01, used in the next request, is true.
  EXPECT_EQ(Request(kSetAutomaticDataCollectionEnabledChannel,
                    Join({ListHeader(2), Text("a"), {0x02}})),
            kNullSuccessReply);
  EXPECT_EQ(Request(kSetAutomaticResourceManagementEnabledChannel,
                    Join({ListHeader(2), Text("nobody"), {0x01}})),
            kNullSuccessReply);
  // "a" was deleted above and is still listed, with the options it was created with.
  EXPECT_EQ(Request(kInitializeCoreChannel, kNull),
            Join({ListHeader(1), ListHeader(1),
                  ResponseRecord("a", "k", "i", "s", "p", std::nullopt,
                                 std::nullopt)}));
}

TEST_F(FirebaseCorePluginTest, ZeroByteCutsTexts) {
  // The explicit length keeps the bytes after the zero; built from the literal alone, the string
  // would already end there and the test would prove nothing.
  const std::string key_with_zero("k\0x", 3);
  const std::string name_with_zero("n\0m", 3);
  // Covers a name, a required text and an optional one. The bucket is at index 2 of the optional
  // texts; three bytes go in for each of these and one comes back.
  EXPECT_EQ(
      Request(kInitializeAppChannel,
              InitializeAppRequest(name_with_zero,
                                   OptionsRecord(key_with_zero, "i", "s", "p",
                                                 {std::nullopt, std::nullopt,
                                                  std::string("b\0c", 3)}))),
      Join({ListHeader(1),
            ResponseRecord("n", "k", "i", "s", "p", std::nullopt, "b")}));
  // The app is registered under the cut name, so "n" finds it.
  const firebase::App* app = firebase::LookUpApp("n");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->options().api_key, "k");
  EXPECT_EQ(app->options().storage_bucket, "b");
}

// One empty required text, here the project ID, is enough for the error when the working directory
// has no configuration file.
TEST_F(FirebaseCorePluginTest, MissingRequiredOptionsWithoutConfigFile) {
  EXPECT_EQ(
      Request(kInitializeAppChannel,
              InitializeAppRequest("a", OptionsRecord("k", "i", "s", "", {}))),
      ErrorReply("App ID, API key, and Project ID must be specified in App "
                 "options.",
                 "invalid-argument"));
  // A failed creation must leave nothing behind, neither under the name nor in the listing.
  EXPECT_EQ(firebase::LookUpApp("a"), nullptr);
  EXPECT_EQ(Request(kInitializeCoreChannel, kNull),
            Join({ListHeader(1), ListHeader(0)}));
}

TEST_F(FirebaseCorePluginTest, ConfigFileInWorkingDirectoryCompletesOptions) {
  // Written before the request because the file is consulted while the app is being created.
  sandbox_.WriteFile("google-services-desktop.json", R"({
    "project_info": {
      "project_number": "123456",
      "firebase_url": "https://file-db.example",
      "project_id": "file-project",
      "storage_bucket": "file-bucket"
    },
    "client": [{
      "client_info": {
        "mobilesdk_app_id": "1:123456:android:abc",
        "android_client_info": {"package_name": "com.example.file"}
      },
      "api_key": [{"current_key": "file-key"}]
    }],
    "configuration_version": "1"
  })");
  // Only the three required texts are taken from the file, and only where
  // the request left them empty.
  EXPECT_EQ(Request(kInitializeAppChannel,
                    InitializeAppRequest(
                        "a", OptionsRecord("own-key", "", "s", "", {}))),
            Join({ListHeader(1),
                  ResponseRecord("a", "own-key", "1:123456:android:abc", "s",
                                 "file-project", std::nullopt, std::nullopt)}));
  const firebase::App* app = firebase::LookUpApp("a");
  ASSERT_NE(app, nullptr);
  // The file's package name and database URL must not reach the app, even though both are empty in
  // its options.
  EXPECT_EQ(app->options().package_name, "");
  EXPECT_EQ(app->options().database_url, "");
}

TEST_F(FirebaseCorePluginTest, OptionsFromResourceIsUnimplemented) {
  // An error reply is expected at once, not silence; the null request also shows that no arguments
  // are needed.
  EXPECT_EQ(Request(kOptionsFromResourceChannel, kNull),
            ErrorReply("optionsFromResource is not supported on this "
                       "platform.",
                       "unimplemented"));
}

// Calls the static mapping directly, so it needs no engine, channels or registered app and has no
// fixture.
TEST(FirebaseCorePluginMappingTest, RequestToAppOptions) {
  PigeonFirebaseOptions request("k", "i", "s", "p");
  // These two extra texts have no counterpart in the app options, and setting them must disturb
  // none of the fields checked below.
  request.set_extra_4("x");
  request.set_extra_13("y");
  request.set_database_url("");
  firebase::AppOptionSet options =
      FirebaseCorePlugin::AppOptionsFromRequest(request);
  EXPECT_EQ(options.api_key, "k");
  EXPECT_EQ(options.app_id, "i");
  EXPECT_EQ(options.messaging_sender_id, "s");
  EXPECT_EQ(options.project_id, "p");
  // Set to an empty text above, while the tracking ID and bucket were never set; all three read as
  // empty.
  EXPECT_EQ(options.database_url, "");
  EXPECT_EQ(options.tracking_id, "");
  EXPECT_EQ(options.storage_bucket, "");
  EXPECT_EQ(options.package_name, "");
  EXPECT_EQ(options.reserved_id, "");
}

}  // namespace
}  // namespace firebase_core_windows
