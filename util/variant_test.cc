// Variant: the small-string rule, copies and moves, typed accessors and
// their failure reports, equality and ordering, scalar conversions.
#include "util/variant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "util/internal/log_capture.h"

namespace firebase {
namespace {

using internal::LogCapture;
using ::testing::ElementsAre;
using ::testing::Pair;

// internal_type() names the storage actually used, where type() hides the inline form of strings.
// Plain and unsigned integers widen to Int64. A literal must become StaticString even though C++
// would also convert a const char* to bool.
TEST(VariantTest, ConstructionPicksTheType) {
  EXPECT_EQ(Variant().internal_type(), Variant::kInternalTypeNull);
  EXPECT_EQ(Variant(int64_t{7}).internal_type(), Variant::kInternalTypeInt64);
  EXPECT_EQ(Variant(7).internal_type(), Variant::kInternalTypeInt64);
  EXPECT_EQ(Variant(7u).internal_type(), Variant::kInternalTypeInt64);
  EXPECT_EQ(Variant(0.5).internal_type(), Variant::kInternalTypeDouble);
  EXPECT_EQ(Variant(true).internal_type(), Variant::kInternalTypeBool);
  EXPECT_EQ(Variant("text").internal_type(),
            Variant::kInternalTypeStaticString);
  EXPECT_EQ(Variant(std::vector<Variant>{1, 2}).internal_type(),
            Variant::kInternalTypeVector);
  EXPECT_EQ(Variant(std::map<Variant, Variant>{{1, 2}}).internal_type(),
            Variant::kInternalTypeMap);
}

// The limit is 15 characters: fifteen are stored inline as SmallString, sixteen go to the heap as
// MutableString. type() gives MutableString for the inline one too, so callers need not know which
// form they hold.
TEST(VariantTest, SmallStringRule) {
  const Variant fifteen(std::string(15, 'x'));
  const Variant sixteen(std::string(16, 'x'));
  EXPECT_EQ(fifteen.internal_type(), Variant::kInternalTypeSmallString);
  EXPECT_EQ(fifteen.type(), Variant::kTypeMutableString);
  EXPECT_EQ(sixteen.internal_type(), Variant::kInternalTypeMutableString);
  EXPECT_STREQ(fifteen.TextPayload(), std::string(15, 'x').c_str());
  EXPECT_STREQ(sixteen.TextPayload(), std::string(16, 'x').c_str());

  // A MutableString emptied and then copied comes out inline.
  Variant mutable_text;
  // ResetToType takes the requested storage literally and makes an empty heap string. A copy
  // chooses its storage afresh from the length, and zero characters fit inline.
  mutable_text.ResetToType(Variant::kInternalTypeMutableString);
  EXPECT_EQ(mutable_text.internal_type(), Variant::kInternalTypeMutableString);
  EXPECT_EQ(Variant(mutable_text).internal_type(),
            Variant::kInternalTypeSmallString);
  // A StaticString copy shares the text.
  static const char kText[] = "static";
  // The comparison below is between pointers, not characters. Both Variants refer to the array
  // itself, so it has to outlive them, which its static storage ensures.
  const Variant shared(kText);
  EXPECT_EQ(Variant(shared).TextPayload(), kText);
}

// The string of 20 characters is over the inline limit and the blob owns its bytes, so both
// elements have heap storage that a shallow copy would share.
TEST(VariantTest, CopiesAreDeep) {
  Variant original(std::vector<Variant>{Variant(std::string(20, 'a')),
                                        Variant::FromMutableBlob("xyz", 3)});
  Variant copy = original;
  EXPECT_EQ(copy, original);
  // Writing through the copy must leave the original's element untouched.
  copy.VectorPayload()[0] = Variant("changed");
  EXPECT_STREQ(original.VectorPayload()[0].TextPayload(),
               std::string(20, 'a').c_str());
  // Different addresses with equal contents prove that the bytes were duplicated and not shared.
  EXPECT_NE(copy.VectorPayload()[1].BlobBytes(),
            original.VectorPayload()[1].BlobBytes());
  EXPECT_EQ(copy.VectorPayload()[1], original.VectorPayload()[1]);
}

// Forty characters force heap storage, so the address of the text can be followed through move
// construction and move assignment. An inline string has no separate buffer to hand over and could
// not be checked this way.
TEST(VariantTest, MoveLeavesTheSourceNull) {
  Variant source(std::string(40, 'm'));
  const char* text = source.TextPayload();
  Variant target(std::move(source));
  EXPECT_TRUE(source.is_null());  // NOLINT: checking the moved-from state
  EXPECT_EQ(target.TextPayload(), text);  // the heap string was taken over
  Variant assigned;
  assigned = std::move(target);
  EXPECT_TRUE(target.is_null());  // NOLINT
  EXPECT_EQ(assigned.TextPayload(), text);
}

// The alias reaches the same object under another name. An assignment that released the old value
// before reading its source would lose the map here. For a self-move the rule that the source
// becomes Null does not apply, because source and target are one object.
TEST(VariantTest, SelfAssignmentChangesNothing) {
  Variant value(std::map<Variant, Variant>{{"k", std::string(30, 'v')}});
  const Variant before = value;
  Variant& alias = value;
  value = alias;
  EXPECT_EQ(value, before);
  value = std::move(alias);
  EXPECT_EQ(value, before);
}

// The source lives inside the value being replaced, so it must be taken out before the old vector
// is destroyed. The tree shrinks from [[1, z...]] to [1, z...] by copy, and then to the string
// alone by move.
TEST(VariantTest, AssigningFromOwnElementIsSafe) {
  Variant tree(std::vector<Variant>{
      Variant(std::vector<Variant>{1, std::string(20, 'z')})});
  tree = tree.VectorPayload()[0];
  EXPECT_EQ(tree, Variant(std::vector<Variant>{1, std::string(20, 'z')}));
  tree = std::move(tree.VectorPayload()[1]);
  EXPECT_STREQ(tree.TextPayload(), std::string(20, 'z').c_str());
}

TEST(VariantTest, ResetToTypeGivesEmptyValues) {
  Variant v(std::vector<Variant>{1, 2, 3});
  // Resetting to the type already held empties the vector object in place, so references to it
  // stay usable. The pointer must not be used after the reset to Int64 further down, which ends
  // that vector's life.
  std::vector<Variant>* kept = &v.VectorPayload();
  v.ResetToType(Variant::kInternalTypeVector);
  EXPECT_EQ(&v.VectorPayload(), kept);  // emptied in place
  EXPECT_TRUE(v.VectorPayload().empty());

  // From here each reset changes the storage kind, and the matching accessor must then find the
  // zero or empty value of the new kind and nothing left over from the previous one.
  v.ResetToType(Variant::kInternalTypeInt64);
  EXPECT_EQ(v.Int64Payload(), 0);
  v.ResetToType(Variant::kInternalTypeDouble);
  EXPECT_EQ(v.DoublePayload(), 0.0);
  v.ResetToType(Variant::kInternalTypeBool);
  EXPECT_FALSE(v.BoolPayload());
  v.ResetToType(Variant::kInternalTypeStaticString);
  EXPECT_STREQ(v.TextPayload(), "");
  v.ResetToType(Variant::kInternalTypeSmallString);
  EXPECT_STREQ(v.TextPayload(), "");
  v.ResetToType(Variant::kInternalTypeMap);
  EXPECT_TRUE(v.MapPayload().empty());
  // An empty blob has no buffer at all: the pointer is null and the length 0.
  v.ResetToType(Variant::kInternalTypeMutableBlob);
  EXPECT_EQ(v.BlobBytes(), nullptr);
  EXPECT_EQ(v.BlobLength(), 0u);
  v.ResetToType(Variant::kInternalTypeNull);
  EXPECT_TRUE(v.is_null());
}

// A static blob keeps the caller's pointer, so the array must live as long as the Variant, while a
// mutable blob copies the bytes. Equality looks at the contents and ignores which of the two it
// is.
TEST(VariantTest, BlobsOwnOrBorrowTheirBytes) {
  uint8_t bytes[] = {1, 2, 3};
  const Variant borrowed = Variant::FromStaticBlob(bytes, 3);
  const Variant owned = Variant::FromMutableBlob(bytes, 3);
  EXPECT_EQ(borrowed.BlobBytes(), bytes);
  EXPECT_NE(owned.BlobBytes(), bytes);
  EXPECT_EQ(borrowed, owned);
  // The borrowed blob now reads 9, 2, 3 while the owned one still holds 1, 2, 3.
  bytes[0] = 9;
  EXPECT_NE(borrowed, owned);
  // A null source with a nonzero length is allowed and gives that many zero bytes.
  EXPECT_EQ(Variant::FromMutableBlob(nullptr, 2),
            Variant::FromStaticBlob("\0\0", 2));
}

// A wrong accessor does not stop the program here: it logs the failed condition at error level,
// then the reason at assert level, and returns a zero, null or empty value. The reason names the
// storage type, hence SmallString and not MutableString. Clearing the log between the groups lets
// each expectation list just its own entries.
TEST(VariantTest, WrongAccessorReportsConditionThenReason) {
  LogCapture log;
  const Variant small(std::string("short"));
  EXPECT_EQ(small.Int64Payload(), 0);
  EXPECT_THAT(
      log.messages(),
      ElementsAre(Pair(kSeverityError,
                       "this->type_ == static_cast<InternalType>(type)"),
                  Pair(kSeverityAssert,
                       "Expected Variant to be of type Int64, but it was of "
                       "type SmallString.")));
  log.Clear();
  EXPECT_STREQ(Variant(3.5).TextPayload(), "");
  EXPECT_THAT(log.messages(),
              ElementsAre(Pair(kSeverityError, "is_string()"),
                          Pair(kSeverityAssert,
                               "Expected Variant to be a String, but it was "
                               "of type Double.")));
  log.Clear();
  EXPECT_EQ(Variant(true).BlobLength(), 0u);
  EXPECT_EQ(Variant().BlobBytes(), nullptr);
  EXPECT_THAT(log.messages(),
              ElementsAre(Pair(kSeverityError, "is_blob()"),
                          Pair(kSeverityAssert,
                               "Expected Variant to be a Blob, but it was of "
                               "type Bool."),
                          Pair(kSeverityError, "is_blob()"),
                          Pair(kSeverityAssert,
                               "Expected Variant to be a Blob, but it was of "
                               "type Null.")));
  log.Clear();
  Variant map(std::map<Variant, Variant>{});
  // The mutable accessor has to return a reference even on failure. It refers to a scratch vector
  // that the next failing call hands out empty again, so the pushed element does not reappear.
  map.VectorPayload().push_back(1);  // lands in scratch, not in the map
  EXPECT_TRUE(map.VectorPayload().empty());
  EXPECT_TRUE(Variant(1).MapPayload().empty());
  EXPECT_FALSE(Variant(1).BoolPayload());
  EXPECT_EQ(Variant("s").DoublePayload(), 0.0);
  // Five wrong accesses at two entries each make ten. The reasons are at the odd indexes: the
  // first VectorPayload call has index 1, and BoolPayload, the fourth call, has index 7.
  ASSERT_EQ(log.messages().size(), 10u);
  EXPECT_EQ(log.messages()[1].second,
            "Expected Variant to be of type Vector, but it was of type Map.");
  EXPECT_EQ(log.messages()[7].second,
            "Expected Variant to be of type Bool, but it was of type Int64.");
}

// Values of different types are unequal even when they mean the same number, but text is compared
// by content whatever its storage. This carries into containers, so maps whose keys are static in
// one and owned in the other still match.
TEST(VariantTest, EqualityFollowsTypeGroups) {
  EXPECT_EQ(Variant(), Variant());
  EXPECT_NE(Variant(1), Variant(1.0));
  EXPECT_NE(Variant(1), Variant(true));
  EXPECT_EQ(Variant(0.0), Variant(-0.0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // As in IEEE arithmetic, NaN does not equal itself, so a Variant holding one is unequal to its
  // own copy.
  EXPECT_NE(Variant(nan), Variant(nan));
  EXPECT_EQ(Variant("same"), Variant(std::string("same")));
  EXPECT_EQ(Variant(std::string(20, 'q')), Variant(std::string(20, 'q')));
  // Text compares up to its first NUL.
  EXPECT_EQ(Variant(std::string("ab\0cd", 5)), Variant("ab"));
  EXPECT_NE(Variant(std::vector<Variant>{1}),
            Variant(std::vector<Variant>{1, 2}));
  EXPECT_EQ(Variant(std::map<Variant, Variant>{{"a", 1}}),
            Variant(std::map<Variant, Variant>{{std::string("a"), 1}}));
}

// Type decides first: Null, Int64, Double, Bool, text, Vector, Map, Blob. Vectors and maps then
// compare element by element, and a prefix comes before the longer value. In the second map the
// key 0.5 sorts after 1, because it is a Double, which makes the first map its prefix. Blobs
// compare by length before content, so zz precedes aaa.
TEST(VariantTest, OrderingChain) {
  const std::vector<Variant> ascending = {
      Variant(),
      Variant(5),
      Variant(0.5),
      Variant(false),
      Variant(true),
      Variant(""),
      Variant("B"),
      Variant("a"),
      Variant("a\xC3\xA9"),  // bytes above 0x7F sort after ASCII
      Variant(std::vector<Variant>{1, 2}),
      Variant(std::vector<Variant>{1, 2, 0}),
      Variant(std::vector<Variant>{1, 3}),
      Variant(std::map<Variant, Variant>{{1, 9}}),
      Variant(std::map<Variant, Variant>{{1, 9}, {0.5, 0}}),
      Variant(std::map<Variant, Variant>{{2, 0}}),
      Variant::FromStaticBlob("zz", 2),
      Variant::FromMutableBlob("aaa", 3),
      Variant::FromMutableBlob("aab", 3),
  };
  // Checking each pair in both directions, and each value against itself, tests transitivity along
  // the chain as well as the neighbours. That is what std::map needs from its key order. The 18
  // values make 153 pairs.
  for (size_t i = 0; i < ascending.size(); ++i) {
    EXPECT_FALSE(ascending[i] < ascending[i]) << i;
    for (size_t j = i + 1; j < ascending.size(); ++j) {
      EXPECT_TRUE(ascending[i] < ascending[j]) << i << " < " << j;
      EXPECT_FALSE(ascending[j] < ascending[i]) << j << " < " << i;
    }
  }
  // Numbers order by value within their type only.
  EXPECT_TRUE(Variant(1000000) < Variant(-1.5));
  EXPECT_TRUE(Variant(-3) < Variant(2));
  // Neither value is less than the other when one is NaN, yet they are not equal, so code must not
  // infer equality from two failed less-than tests.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(Variant(nan) < Variant(1.0));
  EXPECT_FALSE(Variant(1.0) < Variant(nan));
}

// The initializer order is lost: the integer key comes first, then the bool, then the text keys in
// byte order.
TEST(VariantTest, MapKeysAreOrderedByVariantOrder) {
  std::map<Variant, Variant> map = {
      {"version", 1}, {"heartbeats", 2}, {3, 3}, {true, 4}};
  std::vector<Variant> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  EXPECT_THAT(keys, ElementsAre(Variant(3), Variant(true),
                                Variant("heartbeats"), Variant("version")));
}

// Doubles are written with sixteen decimals, not with the shortest text. The storage follows from
// the length: -42 has three characters and stays inline, while 2.0 gives 18 and needs the heap.
// Bools refer to static literals.
TEST(VariantConversionTest, ToText) {
  EXPECT_STREQ(ConvertedToText(Variant(2.0)).TextPayload(),
               "2.0000000000000000");
  EXPECT_STREQ(ConvertedToText(Variant(-42)).TextPayload(), "-42");
  // The lowest Int64 has no positive counterpart, so a conversion that negated the value first
  // would overflow here.
  EXPECT_STREQ(ConvertedToText(Variant(std::numeric_limits<int64_t>::min()))
                   .TextPayload(),
               "-9223372036854775808");
  EXPECT_EQ(ConvertedToText(Variant(-42)).internal_type(),
            Variant::kInternalTypeSmallString);
  EXPECT_EQ(ConvertedToText(Variant(2.0)).internal_type(),
            Variant::kInternalTypeMutableString);  // 18 characters
  EXPECT_EQ(ConvertedToText(Variant(true)), Variant("true"));
  EXPECT_EQ(ConvertedToText(Variant(true)).internal_type(),
            Variant::kInternalTypeStaticString);
  EXPECT_STREQ(ConvertedToText(Variant(false)).TextPayload(), "false");
  EXPECT_STREQ(ConvertedToText(Variant("kept")).TextPayload(), "kept");
  // Null and containers give empty text and no other sign of failure, so the result looks the same
  // as that of an empty string.
  EXPECT_STREQ(ConvertedToText(Variant()).TextPayload(), "");
  EXPECT_STREQ(ConvertedToText(Variant(std::vector<Variant>{1})).TextPayload(),
               "");
}

// Doubles are cut towards zero, so -2.9 gives -2. Out of range they saturate at the nearest limit,
// because a plain cast would be undefined there, and NaN gives 0. Text is read as a leading number
// after optional spaces and a sign: the fourth character after the minus in -17abc and the rest
// are ignored, and text without a leading number gives 0.
TEST(VariantConversionTest, ToInt64) {
  const struct {
    Variant in;
    int64_t out;
  } cases[] = {
      {Variant(7), 7},
      {Variant(-2.9), -2},
      {Variant(2.9), 2},
      {Variant(1e300), std::numeric_limits<int64_t>::max()},
      {Variant(-1e300), std::numeric_limits<int64_t>::min()},
      {Variant(std::numeric_limits<double>::quiet_NaN()), 0},
      {Variant(true), 1},
      {Variant(false), 0},
      {Variant("  -17abc"), -17},
      {Variant("+5"), 5},
      {Variant("x1"), 0},
      {Variant("9223372036854775807"), std::numeric_limits<int64_t>::max()},
      {Variant(), 0},
      {Variant::FromStaticBlob("1", 1), 0},
  };
  for (const auto& c : cases) {
    const Variant out = ConvertedToInt64(c.in);
    // The type is checked first because a wrong type would make Int64Payload return 0, which is
    // what several rows expect anyway.
    ASSERT_EQ(out.internal_type(), Variant::kInternalTypeInt64);
    EXPECT_EQ(out.Int64Payload(), c.out);
  }
}

TEST(VariantConversionTest, ToDouble) {
  EXPECT_EQ(ConvertedToDouble(Variant(3)).DoublePayload(), 3.0);
  EXPECT_EQ(ConvertedToDouble(Variant(true)).DoublePayload(), 1.0);
  // Reading stops at the x, after 2.5 times ten to the first power.
  EXPECT_EQ(ConvertedToDouble(Variant(" 2.5e1x")).DoublePayload(), 25.0);
  EXPECT_EQ(ConvertedToDouble(Variant("none")).DoublePayload(), 0.0);
  EXPECT_EQ(
      ConvertedToDouble(Variant(std::map<Variant, Variant>{})).DoublePayload(),
      0.0);
}

TEST(VariantConversionTest, ToBool) {
  // A value is false when it is zero, Null or empty, and text is also false when it is exactly the
  // lowercase word false.
  const Variant falsy[] = {
      Variant(),
      Variant(0),
      Variant(0.0),
      Variant(false),
      Variant(""),
      Variant("false"),
      Variant(std::vector<Variant>{}),
      Variant(std::map<Variant, Variant>{}),
      Variant::FromStaticBlob(nullptr, 0),
  };
  for (const Variant& v : falsy) {
    EXPECT_FALSE(ConvertedToBool(v).BoolPayload()) << v.internal_type();
  }
  // Text is not read as a number, so "0" is true, and the comparison with false is case-sensitive.
  // Containers and blobs count by size: a vector holding one Null and a blob of one zero byte are
  // both true.
  const Variant truthy[] = {
      Variant(-1),
      Variant(0.1),
      Variant(true),
      Variant("0"),
      Variant("False"),
      Variant(std::vector<Variant>{Variant()}),
      Variant::FromMutableBlob(nullptr, 1),
  };
  for (const Variant& v : truthy) {
    EXPECT_TRUE(ConvertedToBool(v).BoolPayload()) << v.internal_type();
  }
}

}  // namespace
}  // namespace firebase
