// The updater's settings from the environment: defaults, values in range,
// and values that keep the default with a note.
#include "update/update_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace orvella::update {
namespace {

using ::testing::HasSubstr;

// The lambda keeps its own copy of the map, so the lookup outlives the argument it was made from.
// A name that is absent gives nullopt, which differs from a name set to an empty text.
EnvironmentLookup Environment(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(UpdateSettingsTest, DefaultsAndValues) {
  std::string notes;
  UpdateSettings settings = ReadUpdateSettings(Environment({}), &notes);
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.first_check_delay_seconds, 10u);
  EXPECT_EQ(settings.check_interval_seconds, 86400u);
  EXPECT_EQ(settings.timeout_seconds, 30u);
  EXPECT_EQ(notes, "");

  // 0 and 600 are the ends of their ranges and must be accepted. |notes| is still the string from
  // the first call, so its being empty covers both calls.
  settings =
      ReadUpdateSettings(Environment({{"ORVELLA_UPDATES", "1"},
                                      {"ORVELLA_UPDATE_DELAY", "0"},
                                      {"ORVELLA_UPDATE_TIMEOUT", "600"}}),
                         &notes);
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.first_check_delay_seconds, 0u);
  EXPECT_EQ(settings.timeout_seconds, 600u);
  EXPECT_EQ(notes, "");

  EXPECT_FALSE(
      ReadUpdateSettings(Environment({{"ORVELLA_UPDATES", "0"}}), &notes)
          .enabled);
}

TEST(UpdateSettingsTest, OutOfRangeKeepsTheDefaultWithANote) {
  // The texts fail at different points: the empty one and "99999999" on length, "3601" on the
  // range by one, and the others on a character that is not a digit, including the sign and the
  // leading blank.
  for (const char* text : {"", "-1", "3601", "ten", "1e3", " 5", "99999999"}) {
    SCOPED_TRACE(text);
    std::string notes;
    const UpdateSettings settings = ReadUpdateSettings(
        Environment({{"ORVELLA_UPDATE_DELAY", text}}), &notes);
    EXPECT_EQ(settings.first_check_delay_seconds, 10u);
    EXPECT_THAT(notes,
                HasSubstr("ORVELLA_UPDATE_DELAY (\"" + std::string(text) +
                          "\") is not 0 to 3600 seconds; using 10."));
  }
  // Zero is allowed for the delay but not for the timeout or the interval, whose ranges start at
  // 1.
  std::string notes;
  EXPECT_EQ(
      ReadUpdateSettings(Environment({{"ORVELLA_UPDATE_TIMEOUT", "0"}}), &notes)
          .timeout_seconds,
      30u);
  EXPECT_THAT(notes, HasSubstr("ORVELLA_UPDATE_TIMEOUT"));
  EXPECT_EQ(ReadUpdateSettings(Environment({{"ORVELLA_UPDATE_INTERVAL", "0"}}),
                               &notes)
                .check_interval_seconds,
            86400u);
}

}  // namespace
}  // namespace orvella::update
