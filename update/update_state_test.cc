// The state kept between runs: its text, and what a start makes of it.
#include "update/update_state.h"

#include <gtest/gtest.h>

namespace orvella::update {
namespace {

// The result is an optional, so it fits straight into either member of UpdateState. A text that
// does not parse would silently become an unset member.
std::optional<AppVersion> V(const char* text) { return ParseAppVersion(text); }

TEST(UpdateStateTest, TextRoundTripsAndDamageForgets) {
  const UpdateState state{V("1.0.7.0"), V("1.0.6.9")};
  EXPECT_EQ(FormatUpdateState(state), "attempted 1.0.7.0\nfailed 1.0.6.9\n");
  EXPECT_EQ(ParseUpdateState(FormatUpdateState(state)), state);
  // The lines come in the other order, one ends in "\r\n" and the last has no newline; none of
  // this may change the result.
  EXPECT_EQ(ParseUpdateState("failed 1.0.6.9\r\nattempted 1.0.7.0"), state);
  EXPECT_EQ(FormatUpdateState(UpdateState{}), "");

  EXPECT_EQ(ParseUpdateState(""), UpdateState{});
  // Three numbers, a word and bytes that are not text are each dropped without disturbing the
  // rest.
  EXPECT_EQ(ParseUpdateState("failed 1.0.7\nattempted x\n\xff\xfe"),
            UpdateState{});
  // An unknown key is skipped, and a blank after the version is enough to make it unreadable.
  EXPECT_EQ(ParseUpdateState("other 1.0.7.0\nfailed 1.0.7.0 \n"),
            UpdateState{});
}

TEST(UpdateStateTest, AStartSettlesTheAttemptedVersion) {
  struct Case {
    const char* name;
    UpdateState before;
    const char* running;
    UpdateState after;
  };
  // No expected state has an attempted version: a start settles it either way, and only |failed|
  // can carry over.
  const Case cases[] = {
      {"nothing attempted", {std::nullopt, std::nullopt}, "1.0.6.7", {}},
      {"installed", {V("1.0.7.0"), std::nullopt}, "1.0.7.0", {}},
      {"a newer one installed since",
       {V("1.0.7.0"), std::nullopt},
       "1.0.8.0",
       {}},
      {"failed",
       {V("1.0.7.0"), std::nullopt},
       "1.0.6.7",
       {std::nullopt, V("1.0.7.0")}},
      {"failed again, newer",
       {V("1.0.8.0"), V("1.0.7.0")},
       "1.0.6.7",
       {std::nullopt, V("1.0.8.0")}},
      {"an older failure kept",
       {V("1.0.7.0"), V("1.0.8.0")},
       "1.0.6.7",
       {std::nullopt, V("1.0.8.0")}},
      {"a failure is kept after a success",
       {V("1.0.7.0"), V("1.0.6.9")},
       "1.0.7.0",
       {std::nullopt, V("1.0.6.9")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AfterStart(c.before, *V(c.running)), c.after);
  }
}

}  // namespace
}  // namespace orvella::update
