// JSON text of Variants: numbers, string escaping, key conversion, pretty
// printing, the failures, and reading JSON back.
#include "util/variant_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "util/internal/log_capture.h"

namespace firebase {
namespace {

using internal::LogCapture;
using ::testing::ElementsAre;
using ::testing::Pair;
using Map = std::map<Variant, Variant>;
using Vector = std::vector<Variant>;

// Each row pairs a Variant with its exact compact text. Seventeen significant digits are enough to
// restore any IEEE double, so 0.1 becomes 0.10000000000000001, while 2.0 comes out as 2 because
// trailing zeros are dropped. The map row lists b before a, yet its text has a first, since
// std::map sorts the keys. A double used as a key takes another route than a double used as a
// value: through ConvertedToText 1.5 gets sixteen decimals.
TEST(VariantJsonTextTest, ScalarsAndContainers) {
  const struct {
    Variant in;
    const char* out;
  } cases[] = {
      {Variant(), "null"},
      {Variant(true), "true"},
      {Variant(false), "false"},
      {Variant(-42), "-42"},
      {Variant(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Variant(0.1), "0.10000000000000001"},
      {Variant(1.5), "1.5"},
      {Variant(2.0), "2"},
      {Variant(-0.0), "-0"},
      {Variant(1e100), "1e+100"},
      {Variant(1.0 / 3), "0.33333333333333331"},
      // Regression: NaN and the infinities were written as nan and inf,
      // which no JSON reader accepts.
      {Variant(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Variant(std::numeric_limits<double>::infinity()), "null"},
      {Variant(-std::numeric_limits<double>::infinity()), "null"},
      {Variant(Vector{1.5, -std::numeric_limits<double>::quiet_NaN()}),
       "[1.5,null]"},
      {Variant(Vector{}), "[]"},
      {Variant(Map{}), "{}"},
      {Variant(Map{{"b", 1}, {"a", Variant(Vector{true, Variant()})}}),
       "{\"a\":[true,null],\"b\":1}"},
      // Keys are written as the JSON string of their text conversion.
      {Variant(Map{{5, "five"}, {1.5, 0}, {true, 1}}),
       "{\"5\":\"five\",\"1.5000000000000000\":0,\"true\":1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VariantJsonText(c.in), c.out);
  }
}

TEST(VariantJsonTextTest, StringEscapes) {
  // The input is a std::string so that the last row can carry a NUL among its three bytes; a plain
  // literal would already be cut there before reaching Variant.
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"plain ~", "\"plain ~\""},
      {"\t\xC3\xA9", "\"\\t\\u00E9\""},
      // Regression: each byte that is not part of well-formed UTF-8 was
      // written as \xHH, which is not JSON; it is now U+FFFD.
      {"\xFF", "\"\\uFFFD\""},
      {"\b\f\n\r\"\\/", "\"\\b\\f\\n\\r\\\"\\\\/\""},
      {"\x01\x1F\x7F", "\"\\u0001\\u001F\\u007F\""},
      {"\xE2\x82\xAC", "\"\\u20AC\""},                // euro sign
      {"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},     // outside the BMP
      {"\xC0\xAF", "\"\\uFFFD\\uFFFD\""},             // overlong "/"
      {"\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},  // a surrogate
      {"a\xE2\x82z", "\"a\\uFFFD\\uFFFDz\""},         // cut short
      {"\xEF\xBF\xBD", "\"\\uFFFD\""},    // U+FFFD itself, well-formed
      {std::string("a\0b", 3), "\"a\""},  // ends at NUL
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VariantJsonText(Variant(c.text)), c.json);
  }
}

// Both maps are built in the reverse of their output order: heartbeats precedes version, and agent
// precedes dates, because entries follow map order and not insertion order.
TEST(VariantJsonTextTest, HeartbeatPayloadShape) {
  const Variant payload(Map{
      {"version", "2"},
      {"heartbeats", Variant(Vector{Variant(Map{
                         {"dates", Variant(Vector{"2024-01-01", "2024-01-02"})},
                         {"agent", "fire-core/1.0 fire-cpp/11.0.0"}})})}});
  EXPECT_EQ(VariantJsonText(payload),
            "{\"heartbeats\":[{\"agent\":\"fire-core/1.0 fire-cpp/11.0.0\","
            "\"dates\":[\"2024-01-01\",\"2024-01-02\"]}],\"version\":\"2\"}");
}

// An empty container still takes two lines, with the closing bracket at the indentation of its own
// key. Elements sit two spaces deeper than their container, and the text has no newline at its
// end.
TEST(VariantJsonTextTest, PrettyPrinting) {
  const Variant tree(Map{{"b", 1},
                         {"a", Variant(Vector{true, Variant()})},
                         {"c", Variant(Vector{})},
                         {"d", Variant(Map{})}});
  EXPECT_EQ(VariantJsonText(tree, JsonStyle::kPretty),
            "{\n"
            "  \"a\": [\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"b\": 1,\n"
            "  \"c\": [\n"
            "  ],\n"
            "  \"d\": {\n"
            "  }\n"
            "}");
  // A scalar at the root has no level to indent, so both styles give the same text.
  EXPECT_EQ(VariantJsonText(Variant(7), JsonStyle::kPretty), "7");
  // Pretty style changes whitespace and nothing else: the bad byte in the key, the infinity and
  // the bad byte in the value are replaced as in compact text.
  const Variant odd(
      Map{{"k\xFF",
           Variant(Vector{std::numeric_limits<double>::infinity(), "\x80"})}});
  EXPECT_EQ(VariantJsonText(odd, JsonStyle::kPretty),
            "{\n"
            "  \"k\\uFFFD\": [\n"
            "    null,\n"
            "    \"\\uFFFD\"\n"
            "  ]\n"
            "}");
}

// The capture is declared before the first conversion so that it sees every message. Five failing
// calls must give five entries in call order, which shows that a failure is logged once and not
// again at each enclosing level.
TEST(VariantJsonTextTest, BlobsAndContainerKeysFail) {
  LogCapture log;
  EXPECT_EQ(VariantJsonText(Variant(Map{{Variant(Vector{1}), 1}})), "");
  EXPECT_EQ(VariantJsonText(Variant(Map{{Variant(Map{}), 1}})), "");
  // Null is fine as a value but not as a key, so it fails with the same message as a container
  // key.
  EXPECT_EQ(VariantJsonText(Variant(Map{{Variant(), 1}})), "");
  // The blob sits two levels down, after an element that converts well, and the result is still
  // empty text instead of a partial one.
  EXPECT_EQ(VariantJsonText(Variant(Vector{
                1, Variant(Map{{"x", Variant::FromStaticBlob("", 0)}})})),
            "");
  EXPECT_EQ(VariantJsonText(Variant::FromMutableBlob("ab", 2)), "");
  const char* const kKeyMessage =
      "Variants of non-fundamental types may not be used as map keys.";
  const char* const kBlobMessage =
      "Variants containing blobs are not supported.";
  EXPECT_THAT(log.messages(), ElementsAre(Pair(kSeverityError, kKeyMessage),
                                          Pair(kSeverityError, kKeyMessage),
                                          Pair(kSeverityError, kKeyMessage),
                                          Pair(kSeverityError, kBlobMessage),
                                          Pair(kSeverityError, kBlobMessage)));
}

TEST(VariantFromJsonTextTest, ReadsEveryJsonType) {
  const Variant v = VariantFromJsonText(
      "{\"b\": 1, \"a\": [true, null, 2.5, \"x\\u00e9\", -7, {}],"
      " \"long text key!!\": \"0123456789abcdefghij\"}");
  // The fatal assertions on type and sizes come before the payloads are used, because at() would
  // throw on a missing key and indexing past the end of a vector is undefined.
  ASSERT_EQ(v.type(), Variant::kTypeMap);
  const Map& map = v.MapPayload();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("b"), Variant(1));
  const Vector& a = map.at("a").VectorPayload();
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0], Variant(true));
  EXPECT_TRUE(a[1].is_null());
  EXPECT_EQ(a[2], Variant(2.5));
  EXPECT_EQ(a[3], Variant("x\xC3\xA9"));
  // The text is three bytes long and short enough for inline storage, but type() reports inline
  // and heap text alike as MutableString.
  EXPECT_EQ(a[3].type(), Variant::kTypeMutableString);
  EXPECT_EQ(a[4], Variant(-7));
  EXPECT_EQ(a[5], Variant(Map{}));
  // The key has 15 characters and the value 20, so they fall on either side of the inline limit. A
  // literal finds the key because text is compared by content and not by storage.
  EXPECT_EQ(map.at("long text key!!"), Variant("0123456789abcdefghij"));
  for (const auto& entry : map) {
    EXPECT_EQ(entry.first.type(), Variant::kTypeMutableString);
  }
}

// Null is also what the valid text null reads as, so callers cannot tell that value from a parse
// error by the result alone.
TEST(VariantFromJsonTextTest, BadTextGivesNull) {
  EXPECT_TRUE(VariantFromJsonText(nullptr).is_null());
  for (const char* text :
       {"", "{", "[1,", "{\"a\" 1}", "nul", "\"open", "{\"a\":}"}) {
    EXPECT_TRUE(VariantFromJsonText(text).is_null()) << text;
  }
  // The brackets balance, so depth is the one thing wrong with this text: 100 levels against a
  // limit of 64. The 30 levels below are well formed in the same way and must parse.
  std::string deep(100, '[');
  deep += std::string(100, ']');
  EXPECT_TRUE(VariantFromJsonText(deep.c_str()).is_null());
  std::string shallow(30, '[');
  shallow += std::string(30, ']');
  EXPECT_FALSE(VariantFromJsonText(shallow.c_str()).is_null());
}

// Equality demands the same number type, so the tree holds no double with a whole value: 2.0 would
// be written as 2 and come back as an Int64. Strings go in as static text and come back as owned
// text, which compares equal by content.
TEST(VariantFromJsonTextTest, ReadsBackWhatItWrites) {
  const Variant tree(Map{
      {"numbers", Variant(Vector{0, -1, 123456789012345, 0.25, 1e-300})},
      {"text", Variant(Vector{"", "tab\there", "\xC3\xA9\xF0\x9F\x98\x80",
                              "quote\" back\\slash"})},
      {"nested", Variant(Map{{"t", true}, {"f", false}, {"n", Variant()}})}});
  for (JsonStyle style : {JsonStyle::kCompact, JsonStyle::kPretty}) {
    const std::string json = VariantJsonText(tree, style);
    EXPECT_EQ(VariantFromJsonText(json.c_str()), tree) << json;
  }
}

}  // namespace
}  // namespace firebase
