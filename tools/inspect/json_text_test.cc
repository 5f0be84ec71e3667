// JSON string literals: escapes, and bytes that are not UTF-8.
#include "tools/inspect/json_text.h"

#include <gtest/gtest.h>

namespace orvella {
namespace inspect {
namespace {

// The lone FF, the surrogate ED A0 80 and the cut-off C3 are the malformed rows; they expect one,
// three and one replacement characters.
TEST(JsonTextTest, EscapesAndKeepsWellFormedText) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"", "\"\""},
      {"fire-cpp/11.10.0 a/1", "\"fire-cpp/11.10.0 a/1\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\t\r", "\"\\n\\t\\r\""},
      {std::string("\x01\x1f\x7f\0", 4), "\"\\u0001\\u001f\\u007f\\u0000\""},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""},
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

}  // namespace
}  // namespace inspect
}  // namespace orvella
