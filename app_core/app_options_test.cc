// Configuration text parsing, reading by path, the default-file search and
// the completion of required options.
#include "app_core/app_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_core/testing/log_capture.h"
#include "app_core/testing/temp_dir.h"

namespace firebase {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScopedLogCapture;
using testing::ScopedTempDir;
using ::testing::StartsWith;

// Every member the console writes, two clients of which only the second
// names an Android package, and members the schema does not declare at
// several depths (other_platform_oauth_client, ios_info).
constexpr char kConsoleFile[] = R"json({
  "project_info": {
    "project_number": "123456789012",
    "firebase_url": "https://orvella-demo-default-rtdb.firebaseio.com",
    "project_id": "orvella-demo",
    "storage_bucket": "orvella-demo.appspot.com"
  },
  "client": [
    {
      "client_info": {
        "mobilesdk_app_id": "1:123456789012:android:1111111111111111"
      },
      "oauth_client": [],
      "api_key": [{"current_key": "AIzaFirstClient"}],
      "services": {"appinvite_service": {"other_platform_oauth_client": []}}
    },
    {
      "client_info": {
        "mobilesdk_app_id": "1:123456789012:android:abcdef0123456789",
        "android_client_info": {"package_name": "com.orvella.app"}
      },
      "oauth_client": [
        {
          "client_id": "123-android.apps.googleusercontent.com",
          "client_type": 1,
          "android_info": {
            "package_name": "com.orvella.app",
            "certificate_hash": "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567"
          }
        },
        {"client_id": "123-web.apps.googleusercontent.com", "client_type": 3}
      ],
      "api_key": [{"current_key": "AIzaSecondClient"}, {"current_key": "x"}],
      "services": {
        "analytics_service": {
          "status": 2,
          "analytics_property": {"tracking_id": "UA-12345678-1"}
        },
        "appinvite_service": {
          "status": 2,
          "other_platform_oauth_client": [
            {"client_id": "123-ios.apps.googleusercontent.com",
             "client_type": 2, "ios_info": {"bundle_id": "com.orvella.ios"}}
          ]
        },
        "ads_service": {
          "status": 2,
          "test_banner_ad_unit_id": "ca-app-pub-3940256099942544/6300978111",
          "test_interstitial_ad_unit_id": "ca-app-pub-3940256099942544/10331",
          "analytics_service": {"status": 1}
        }
      }
    }
  ],
  "configuration_version": "1"
})json";

// The smallest config used here that supplies all three required options. The "file-" values can
// be told apart from those a test sets itself. It has no database URL or storage bucket, so a
// successful parse still logs two warnings.
constexpr char kMinimalFile[] = R"json({
  "project_info": {"project_id": "file-project", "project_number": "42"},
  "client": [{
    "client_info": {"mobilesdk_app_id": "file-app-id",
                    "android_client_info": {"package_name": "file.package"}},
    "api_key": [{"current_key": "file-api-key"}]
  }]
})json";

// Listed in the order of kImportantFields; the comparison is by whole vector, so reordering that
// table breaks the tests using this list.
const std::vector<std::string> kAllFiveWarnings = {
    "WARNING: Database URL not set in the Firebase config.",
    "WARNING: Storage bucket not set in the Firebase config.",
    "WARNING: Project ID not set in the Firebase config.",
    "WARNING: API key not set in the Firebase config.",
    "WARNING: App ID not set in the Firebase config.",
};

// Takes the first list by value and appends to that copy, so shared lists such as kAllFiveWarnings
// are left unchanged.
std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Captures the log for each test. The default directory is process-wide state, so it is reset
// after each test to keep one test's prefix from steering the file search of the next.
class AppOptionsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetDefaultConfigDirectory(""); }
  ScopedLogCapture log_;
};

// The first client has an API key and an app ID but no android_client_info, so it is passed over
// as a whole: no value of it may show up in the result. From the chosen client the first of its
// two keys is taken.
TEST_F(AppOptionsTest, ConsoleFileTakesTheFirstAndroidClient) {
  std::unique_ptr<AppOptionSet> options = ParseConfigText(kConsoleFile);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->package_name, "com.orvella.app");
  EXPECT_EQ(options->api_key, "AIzaSecondClient");
  EXPECT_EQ(options->app_id, "1:123456789012:android:abcdef0123456789");
  EXPECT_EQ(options->reserved_id, "");
  EXPECT_EQ(options->database_url,
            "https://orvella-demo-default-rtdb.firebaseio.com");
  EXPECT_EQ(options->tracking_id, "UA-12345678-1");
  EXPECT_EQ(options->messaging_sender_id, "123456789012");
  EXPECT_EQ(options->storage_bucket, "orvella-demo.appspot.com");
  EXPECT_EQ(options->project_id, "orvella-demo");
  // All five important fields are filled, so there is no warning, and the undeclared members are
  // skipped without a message.
  EXPECT_THAT(log_.lines(), ElementsAre());
}

// The empty element has no current_key and is skipped, and the search stops at "second" before it
// reaches "third". The reference overload returns the address of the caller's own record, which is
// compared as well.
TEST_F(AppOptionsTest, ApiKeyComesFromTheFirstElementThatHasOne) {
  AppOptionSet options;
  ASSERT_EQ(ParseConfigText(R"json({
    "project_info": {"project_id": "p"},
    "client": [{"client_info": {"mobilesdk_app_id": "a",
                   "android_client_info": {"package_name": "pkg"}},
                "api_key": [{}, {"current_key": "second"}, {"current_key": "third"}]}]
  })json",
                            options),
            &options);
  EXPECT_EQ(options.api_key, "second");
}

// The project_info part is copied before the client search fails, so the sender ID "7" arrives
// although the call returns null. The API key set beforehand leaves four of the five warnings.
TEST_F(AppOptionsTest, MissingClientFailsAfterTheCompletenessWarnings) {
  AppOptionSet options;
  options.api_key = "set before";
  EXPECT_EQ(
      ParseConfigText(R"({"project_info": {"project_number": "7"}})", options),
      nullptr);
  // The order is part of the expectation: the error is logged where the failure is found, the
  // warnings at the end.
  EXPECT_EQ(
      log_.lines(),
      std::vector<std::string>({
          "ERROR: 'client' data (oauth client ID, API key etc.) not found in "
          "Firebase config.",
          "WARNING: Database URL not set in the Firebase config.",
          "WARNING: Storage bucket not set in the Firebase config.",
          "WARNING: Project ID not set in the Firebase config.",
          "WARNING: App ID not set in the Firebase config.",
      }));
  // What was copied before the failure was known stays in the caller's record.
  EXPECT_EQ(options.messaging_sender_id, "7");
}

// The client here would be usable on its own, but clients are looked at only when project_info is
// present. app_id therefore stays empty, no 'client' error is logged, and all five warnings
// follow.
TEST_F(AppOptionsTest, MissingProjectInfoSkipsTheClientPart) {
  AppOptionSet options;
  EXPECT_EQ(ParseConfigText(R"({"client": [{"client_info": {
      "mobilesdk_app_id": "a", "android_client_info": {"package_name": "p"}}}]})",
                            options),
            nullptr);
  EXPECT_EQ(log_.lines(),
            Concat({"ERROR: 'project_info' not found in Firebase config."},
                   kAllFiveWarnings));
  EXPECT_EQ(options.app_id, "");
}

// An empty project_info object still counts as present, so the failure comes from the client list
// alone.
TEST_F(AppOptionsTest, ClientsWithoutAPackageNameAreNotChosen) {
  // Each client lacks one link of client_info/android_client_info/package_name.
  EXPECT_EQ(ParseConfigText(R"({"project_info": {},
    "client": [{}, {"client_info": {}},
               {"client_info": {"android_client_info": {}}}]})"),
            nullptr);
  EXPECT_TRUE(log_.Contains(
      "ERROR: 'client' data (oauth client ID, API key etc.) not found in "
      "Firebase config."));
}

// Puts undeclared members at the top level, in nested tables and inside vector elements, with
// mixed arrays and nulls as values, and checks that the declared values next to them are still
// read.
TEST_F(AppOptionsTest, UnknownMembersAreSkippedAtAnyDepth) {
  std::unique_ptr<AppOptionSet> options = ParseConfigText(R"json({
    "unknown_top": {"deep": [1, {"deeper": [true, null, "x"]}]},
    "project_info": {"project_id": "p", "extra": 1.5},
    "client": [{
      "client_info": {"mobilesdk_app_id": "a", "ignored": "y",
                      "android_client_info": {"package_name": "pkg", "z": []}},
      "oauth_client": [{"client_id": "c", "unheard_of": {"n": [[]]}}],
      "api_key": [{"current_key": "k", "note": "n"}]
    }]
  })json");
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->package_name, "pkg");
  EXPECT_EQ(options->api_key, "k");
}

// A type mismatch stops the parser itself, so the function returns before the warnings about empty
// fields. That is why exactly one line is expected for each text.
TEST_F(AppOptionsTest, WrongJsonTypeFailsWithTheParserText) {
  // A number where the schema has a string, and an object where it has a
  // vector.
  for (const char* text : {R"({"project_info": {"project_id": 5}})",
                           R"({"project_info": {}, "client": {"a": 1}})"}) {
    // The capture spans the whole test; without clearing it the second text would see two lines.
    log_.Clear();
    EXPECT_EQ(ParseConfigText(text), nullptr) << text;
    const std::vector<std::string> lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_THAT(lines[0],
                StartsWith("ERROR: Failed to parse Firebase config: "));
    EXPECT_THAT(lines[0], HasSubstr(". Check the config string passed to "
                                    "App::CreateFromJsonConfig()"));
    // The parser's own text sits between the two fixed parts.
    EXPECT_GT(lines[0].size(),
              std::string("ERROR: Failed to parse Firebase config: . Check the "
                          "config string passed to "
                          "App::CreateFromJsonConfig()")
                  .size());
  }
}

// Covers empty text, an unfinished object, a root that is not an object, text after a complete
// object, and bytes that are not JSON at all.
TEST_F(AppOptionsTest, TextThatIsNotJsonFails) {
  for (const char* text :
       {"", "{", "[]", "{\"project_info\": {}} trailing", "\xff\xfe{}"}) {
    EXPECT_EQ(ParseConfigText(text), nullptr) << text;
  }
}

// The config names neither a database URL nor a storage bucket, so the caller's values stay and
// count as set. The API key is missing on both sides, which costs a warning but not the result.
TEST_F(AppOptionsTest, FieldsSetBeforeTheCallCountForTheWarnings) {
  AppOptionSet options;
  options.database_url = "https://given";
  options.storage_bucket = "given-bucket";
  ASSERT_NE(ParseConfigText(R"({"project_info": {"project_id": "p"},
    "client": [{"client_info": {"mobilesdk_app_id": "a",
                "android_client_info": {"package_name": "pkg"}}}]})",
                            options),
            nullptr);
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>({
                "WARNING: API key not set in the Firebase config.",
            }));
  EXPECT_EQ(options.database_url, "https://given");
}

// Adds a temporary directory for the config files. TearDown runs before the fixture's members are
// destroyed, so the default prefix no longer names this directory when dir_ goes away.
class ConfigFileTest : public AppOptionsTest {
 protected:
  ScopedTempDir dir_;
};

TEST_F(ConfigFileTest, ReadsAFileByANonAsciiPath) {
  // The name mixes two-byte and three-byte UTF-8 sequences, so the strict check has to step by
  // whole sequences and the native conversion has to keep them intact.
  const std::string path =
      dir_.Child("konfigurace-\xc5\xbe\xc3\xa1\xe4\xb8\xad.json");
  testing::WriteFileBytes(path, kMinimalFile);
  AppOptionSet options;
  EXPECT_TRUE(ReadConfigFile(path.c_str(), &options));
  EXPECT_EQ(options.project_id, "file-project");
  // With a null record the file is still read and parsed in full, into a throw-away record, so the
  // result tells whether it is usable.
  EXPECT_TRUE(ReadConfigFile(path.c_str(), nullptr));
}

// The read fails before any parsing, so neither an error nor a warning is logged;
// LoadDefaultOptions reports the paths it tried itself.
TEST_F(ConfigFileTest, MissingFileFailsSilently) {
  EXPECT_FALSE(ReadConfigFile(dir_.Child("absent.json").c_str(), nullptr));
  EXPECT_FALSE(ReadConfigFile(dir_.path().c_str(), nullptr));  // a directory
  EXPECT_THAT(log_.lines(), ElementsAre());
}

TEST_F(ConfigFileTest, SizeLimitIsInclusive) {
  std::string text = kMinimalFile;
  // Pads with spaces, which JSON ignores after the closing brace, to exactly 512000 bytes. One
  // more space below makes 512001, so size is the only difference between the accepted and the
  // refused file.
  text.resize(kMaxConfigFileSize, ' ');
  testing::WriteFileBytes(dir_.Child("limit.json"), text);
  EXPECT_TRUE(ReadConfigFile(dir_.Child("limit.json").c_str(), nullptr));

  text.push_back(' ');
  testing::WriteFileBytes(dir_.Child("over.json"), text);
  // Parsing the first file logged warnings for its missing database URL and storage bucket; they
  // must go before the log is expected to be empty.
  log_.Clear();
  EXPECT_FALSE(ReadConfigFile(dir_.Child("over.json").c_str(), nullptr));
  EXPECT_THAT(log_.lines(), ElementsAre());
}

TEST_F(ConfigFileTest, PathThatIsNotUtf8IsRefusedWithAMessage) {
  // "/bad-" is five bytes long, so the invalid byte sits at the length of the directory path plus
  // 5, the offset expected in the message.
  const std::string path = dir_.path() + "/bad-\xff-name.json";
  EXPECT_FALSE(ReadConfigFile(path.c_str(), nullptr));
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0],
            "ERROR: Can't convert path '" + path +
                "' to UTF-16: invalid UTF-8 sequence at byte " +
                std::to_string(dir_.path().size() + 5));
  // Surrogates and overlong forms are refused as well.
  for (const char* bad : {"a\xed\xa0\x80.json", "\xc0\xaf.json", "\xe2\x82"}) {
    // The first name holds an encoded surrogate, the second a two-byte form of "/", and the third
    // a three-byte sequence cut off after two bytes.
    EXPECT_FALSE(ReadConfigFile(bad, nullptr)) << bad;
  }
}

TEST_F(ConfigFileTest, FileEndsAtAZeroByte) {
  std::string text = kMinimalFile;
  // The length is given explicitly because a string built from the bare literal would stop at its
  // leading zero. The eight bytes are the zero and "garbage", which would fail the parse as
  // trailing text if it were read.
  text += std::string("\0garbage", 8);
  testing::WriteFileBytes(dir_.Child("zero-byte.json"), text);
  EXPECT_TRUE(ReadConfigFile(dir_.Child("zero-byte.json").c_str(), nullptr));
}

// With an empty prefix the names resolve against the current directory, so the test needs a
// working directory that holds neither file.
TEST_F(ConfigFileTest, NeitherDefaultFileListsBothPaths) {
  SetDefaultConfigDirectory("");
  AppOptionSet options;
  EXPECT_EQ(LoadDefaultOptions(options), nullptr);
  EXPECT_EQ(LoadDefaultOptions(), nullptr);
  EXPECT_TRUE(log_.Contains(
      "ERROR: Unable to load Firebase app options ([google-services-desktop."
      "json, google-services.json] are missing or malformed)"));
}

TEST_F(ConfigFileTest, SecondDefaultFileIsLoadedWhenTheFirstIsMissing) {
  testing::WriteFileBytes(dir_.Child("google-services.json"), kMinimalFile);
  // The trailing "/" keeps the setter from appending a backslash to the prefix.
  SetDefaultConfigDirectory((dir_.path() + "/").c_str());
  std::unique_ptr<AppOptionSet> options = LoadDefaultOptions();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->app_id, "file-app-id");

  // The desktop file wins when both are present.
  testing::WriteFileBytes(dir_.Child("google-services-desktop.json"),
                          R"({"project_info": {"project_id": "desktop"},
    "client": [{"client_info": {"android_client_info": {"package_name": "d"}}}]})");
  // This file has no API key or app ID and still loads: project_info and a client with a package
  // name are enough for a parse to succeed.
  options = LoadDefaultOptions();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->project_id, "desktop");
}

// Checks the stored prefix directly: a backslash is added only where a non-empty text ends in
// neither kind of slash, and the empty prefix stays empty.
TEST_F(ConfigFileTest, DefaultDirectoryGetsABackslashUnlessItEndsInASlash) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"C:\\config", "C:\\config\\"},
      {"C:\\config\\", "C:\\config\\"},
      {"/etc/orvella/", "/etc/orvella/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SetDefaultConfigDirectory(c.given);
    EXPECT_EQ(DefaultConfigDirectory(), c.stored) << c.given;
  }
  // Shows the appended backslash in the paths that are actually tried. The test relies on there
  // being no loadable files under that relative directory.
  SetDefaultConfigDirectory("missing-dir");
  log_.Clear();
  EXPECT_EQ(LoadDefaultOptions(), nullptr);
  EXPECT_TRUE(log_.Contains(
      "ERROR: Unable to load Firebase app options "
      "([missing-dir\\google-services-desktop.json, "
      "missing-dir\\google-services.json] are missing or malformed)"));
}

// The file also has a package name and a project number, yet both fields stay empty in the
// caller's record, since completion copies the three required fields alone and only where they are
// empty.
TEST_F(ConfigFileTest, CompletionTakesOnlyTheEmptyRequiredFields) {
  testing::WriteFileBytes(dir_.Child("google-services-desktop.json"),
                          kMinimalFile);
  SetDefaultConfigDirectory((dir_.path() + "/").c_str());
  AppOptionSet options;
  options.api_key = "caller-key";
  EXPECT_TRUE(CompleteRequiredOptions(options));
  EXPECT_EQ(options.api_key, "caller-key");
  EXPECT_EQ(options.app_id, "file-app-id");
  EXPECT_EQ(options.project_id, "file-project");
  EXPECT_EQ(options.package_name, "");  // not a required field
  EXPECT_EQ(options.messaging_sender_id, "");
}

// The directory holds no config files, so a search would log an error. The empty log therefore
// shows that none was made.
TEST_F(ConfigFileTest, CompleteOptionsDoNotTouchTheFiles) {
  SetDefaultConfigDirectory((dir_.path() + "/").c_str());
  AppOptionSet options;
  options.api_key = "k";
  options.app_id = "a";
  options.project_id = "p";
  EXPECT_TRUE(CompleteRequiredOptions(options));
  EXPECT_THAT(log_.lines(), ElementsAre());
}

TEST_F(ConfigFileTest, CompletionFailsWithoutAFile) {
  SetDefaultConfigDirectory((dir_.path() + "/").c_str());
  AppOptionSet options;
  options.api_key = "k";
  EXPECT_FALSE(CompleteRequiredOptions(options));
  const std::vector<std::string> lines = log_.lines();
  // One line from each stage: the search that found no file, the completion that could not use it,
  // and the final check that still finds app_id and project_id empty.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0],
              StartsWith("ERROR: Unable to load Firebase app options"));
  EXPECT_EQ(lines[1],
            "ERROR: Failed to load default options when attempting to populate "
            "missing fields");
  EXPECT_EQ(lines[2],
            "ERROR: App ID, API key, and Project ID must be specified in App "
            "options.");
}

}  // namespace
}  // namespace firebase
