// The heartbeat file against flatc, the FlatBuffers compiler, reading with an
// independent schema of the two tables: a file the project writes decodes
// with flatc, and a file flatc builds from JSON is read back by the project.
// Runs natively, where flatc is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app_core/heartbeat_storage.h"
#include "app_core/testing/log_capture.h"
#include "app_core/testing/temp_dir.h"
#include "util/logger.h"
#include "util/text_conversion.h"

namespace firebase {
namespace heartbeat {
namespace {

// The text goes through the command shell, so callers put file paths in single quotes to keep
// spaces from splitting an argument. A result of 0 means the command ran and succeeded.
int RunCommand(const std::string& command) {
  return std::system(command.c_str());
}

class HeartbeatFlatcTest : public ::testing::Test {
 protected:
  // Each call makes a new storage object, so one test can work on several files in the temporary
  // directory.
  HeartbeatStorage StorageFor(const std::string& path) {
    return HeartbeatStorage::ForFile(Utf8ToNative(path), logger_);
  }
  // Whether the JSON file at |path| holds the same value as |expected|,
  // as python3's json module reads them.
  bool JsonEquals(const std::string& path, const std::string& expected) {
    // Overwritten on each call, so one name serves several comparisons in a test.
    testing::WriteFileBytes(dir_.Child("expected.json"), expected);
    // Comparing parsed values ignores whitespace and key order, but the order of list elements
    // still counts. A missing or malformed file makes python3 exit with a nonzero status, which
    // reads as not equal.
    return RunCommand(
               "python3 -c 'import json,sys; sys.exit(0 if "
               "json.load(open(sys.argv[1])) == json.load(open(sys.argv[2])) "
               "else 1)' '" +
               path + "' '" + dir_.Child("expected.json") + "'") == 0;
  }

  testing::ScopedLogCapture log_;
  Logger logger_{&SystemLogger::Instance()};
  testing::ScopedTempDir dir_;
};

TEST_F(HeartbeatFlatcTest, FileWrittenByTheProjectDecodesWithFlatc) {
  HeartbeatLog log;
  log.last_logged_date = "2024-03-10";
  // Inserted out of byte order on purpose: the map sorts the agents as b/2, empty/0, fire-cpp, and
  // the expected JSON lists them that way.
  log.heartbeats["fire-cpp/11.10.0 flutter-fire-core/2.32.0"] = {"2024-03-08",
                                                                 "2024-03-10"};
  // The two bytes C3 A9 are the UTF-8 form of the character that the expected JSON writes as an
  // escape.
  log.heartbeats["b/2 caf\xc3\xa9"] = {"2024-03-09"};
  log.heartbeats["empty/0"] = {};
  ASSERT_TRUE(StorageFor(dir_.Child("record.bin")).WriteHeartbeats(log));

  // The record has no file identifier, so flatc needs --raw-binary to accept it. Strict JSON
  // quotes the field names, which python3 requires, and the name after the lone dashes is read as
  // binary data. The output takes the input's base name, giving record.json.
  ASSERT_EQ(RunCommand(std::string(ORVELLA_FLATC) +
                       " --json --strict-json --raw-binary -o '" + dir_.path() +
                       "' '" + ORVELLA_HEARTBEAT_SCHEMA + "' -- '" +
                       dir_.Child("record.bin") + "'"),
            0);
  EXPECT_TRUE(JsonEquals(dir_.Child("record.json"), R"({
      "last_logged_date": "2024-03-10",
      "entries": [
        {"agent": "b/2 caf\u00e9", "dates": ["2024-03-09"]},
        {"agent": "empty/0", "dates": []},
        {"agent": "fire-cpp/11.10.0 flutter-fire-core/2.32.0",
         "dates": ["2024-03-08", "2024-03-10"]}
      ]})"))
      << testing::ReadFileBytes(dir_.Child("record.json"));

  // An empty record still carries both fields.
  ASSERT_TRUE(
      StorageFor(dir_.Child("empty.bin")).WriteHeartbeats(HeartbeatLog()));
  ASSERT_EQ(RunCommand(std::string(ORVELLA_FLATC) +
                       " --json --strict-json --raw-binary -o '" + dir_.path() +
                       "' '" + ORVELLA_HEARTBEAT_SCHEMA + "' -- '" +
                       dir_.Child("empty.bin") + "'"),
            0);
  // flatc prints only fields present in the buffer, so a skipped empty field would leave its key
  // out and fail this comparison.
  EXPECT_TRUE(JsonEquals(dir_.Child("empty.json"),
                         R"({"last_logged_date": "", "entries": []})"))
      << testing::ReadFileBytes(dir_.Child("empty.json"));
}

TEST_F(HeartbeatFlatcTest, FileBuiltByFlatcIsReadByTheProject) {
  // One agent appears twice and another has no dates field, two shapes the project's own writer
  // does not produce.
  testing::WriteFileBytes(dir_.Child("made.json"), R"({
      "last_logged_date": "2024-05-06",
      "entries": [
        {"agent": "zeta/1", "dates": ["2024-05-05", "2024-05-06"]},
        {"agent": "alpha/2"},
        {"agent": "zeta/1", "dates": ["2024-05-07"]}
      ]})");
  ASSERT_EQ(RunCommand(std::string(ORVELLA_FLATC) + " --binary -o '" +
                       dir_.path() + "' '" + ORVELLA_HEARTBEAT_SCHEMA + "' '" +
                       dir_.Child("made.json") + "'"),
            0);
  HeartbeatLog log;
  std::vector<std::string> order;
  ASSERT_TRUE(StorageFor(dir_.Child("made.bin")).ReadHeartbeats(&log, &order));
  HeartbeatLog expected;
  expected.last_logged_date = "2024-05-06";
  // The two zeta/1 elements are joined in file order, and alpha/2 keeps an entry with no dates.
  expected.heartbeats["zeta/1"] = {"2024-05-05", "2024-05-06", "2024-05-07"};
  expected.heartbeats["alpha/2"] = {};
  EXPECT_EQ(log, expected);
  // The map alone would put alpha/2 first; this list keeps the order of first appearance.
  EXPECT_EQ(order, (std::vector<std::string>{"zeta/1", "alpha/2"}));
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
