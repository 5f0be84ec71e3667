/*
 * Checks the script parser and the hex helpers on fixed texts: one script that uses the six verbs,
 * then bad lines placed one at a time between two good ones, and last the hex conversions in both
 * directions. The parser keeps no state between calls, so the rounds of the loop do not affect
 * each other.
 */
#include "standin/engine/engine_script.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace standin {
namespace {

using Kind = ScriptCommand::Kind;

TEST(EngineScriptTest, ReadsEveryCommandAndSkipsCommentsAndBlankLines) {
  // Ten lines give seven commands: the comment, the empty line and the line of blanks give none.
  // The last line has no newline and is still read.
  const ParsedScript script = ParseEngineScript(
      "# the demo\n"
      "\n"
      "   \t\n"
      "send dev.flutter.pigeon.A.b 0C01ff\r\n"
      "send  some.channel   -\n"
      "wait 2000\n"
      "resize 800 600\n"
      "crash\n"
      "note  the next\tone is  malformed \r\n"
      "close");
  EXPECT_TRUE(script.errors.empty());
  // An ASSERT, as the indexing below would run past the end of a shorter vector.
  ASSERT_EQ(script.commands.size(), 7u);

  EXPECT_EQ(script.commands[0].kind, Kind::kSend);
  EXPECT_EQ(script.commands[0].channel, "dev.flutter.pigeon.A.b");
  EXPECT_FALSE(script.commands[0].null_message);
  EXPECT_EQ(script.commands[0].bytes, (std::vector<uint8_t>{0x0C, 0x01, 0xFF}));

  EXPECT_EQ(script.commands[1].kind, Kind::kSend);
  EXPECT_EQ(script.commands[1].channel, "some.channel");
  EXPECT_TRUE(script.commands[1].null_message);
  EXPECT_TRUE(script.commands[1].bytes.empty());

  EXPECT_EQ(script.commands[2].kind, Kind::kWait);
  EXPECT_EQ(script.commands[2].milliseconds, 2000u);

  EXPECT_EQ(script.commands[3].kind, Kind::kResize);
  EXPECT_EQ(script.commands[3].width, 800);
  EXPECT_EQ(script.commands[3].height, 600);

  EXPECT_EQ(script.commands[4].kind, Kind::kCrash);
  EXPECT_EQ(script.commands[5].kind, Kind::kNote);
  // The tab and the double space have each become one space, and the blanks at both ends are gone.
  EXPECT_EQ(script.commands[5].text, "the next one is malformed");
  EXPECT_EQ(script.commands[6].kind, Kind::kClose);
}

// A bad line is reported with its number and skipped; the rest still runs.
TEST(EngineScriptTest, ReportsAndSkipsBadLines) {
  const char* bad_lines[] = {
      "send ch 0c0",       // odd number of digits
      "send ch 0g",        // not hexadecimal
      "send ch",           // no message
      "send ch 00 extra",  // one token too many
      "wait",              // no time
      "wait -5",           // negative
      "wait 600001",       // over ten minutes
      "wait 1.5",          // not whole milliseconds
      "close now",         // close takes nothing
      "crash 1",           // crash takes nothing
      "note",              // a note says something
      "resize 0 100",      // empty window
      "jump 3",            // unknown command
      "Send ch 00",        // commands are lower case
  };
  for (const char* bad : bad_lines) {
    const ParsedScript script =
        ParseEngineScript(std::string("wait 1\n") + bad + "\nclose\n");
    ASSERT_EQ(script.errors.size(), 1u) << bad;
    // rfind from position 0 can match at the front alone, which makes this a prefix test.
    EXPECT_EQ(script.errors[0].rfind("line 2: ", 0), 0u) << script.errors[0];
    ASSERT_EQ(script.commands.size(), 2u) << bad;
    EXPECT_EQ(script.commands[0].kind, Kind::kWait);
    EXPECT_EQ(script.commands[1].kind, Kind::kClose);
  }
}

TEST(EngineScriptTest, HexRoundTrip) {
  EXPECT_EQ(BytesFromHex(""), std::vector<uint8_t>());
  EXPECT_EQ(BytesFromHex("00aBFf"), (std::vector<uint8_t>{0x00, 0xAB, 0xFF}));
  // Refused for its odd length; "zz" has an even length and fails on its digits.
  EXPECT_FALSE(BytesFromHex("abc"));
  EXPECT_FALSE(BytesFromHex("zz"));

  const uint8_t bytes[] = {0x07, 0x01, 0x61, 0xFE};
  EXPECT_EQ(HexOrDash(bytes, sizeof(bytes)), "070161fe");
  EXPECT_EQ(HexOrDash(bytes, 0), "-");
  EXPECT_EQ(HexOrDash(nullptr, 0), "-");
}

}  // namespace
}  // namespace standin
