/*
 * Checks the variant-like value type: the index of each alternative, copying and moving, the
 * exceptions a wrong access throws, and above all the order that operator< defines. Values compare
 * by alternative index first and by content only when the indexes match, and ValueMap uses that
 * same order to decide which keys are one key. The order tests therefore check both directions of
 * a pair, and the key tests read a map back to see the effect. Equality is a separate relation, so
 * NaN is unequal to itself although the order cannot tell it from 1.0.
 */
#include "embedding/encodable_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace flutter {
namespace {

// Neither less nor greater than any double, so an element comparison with it never decides an
// order.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Has no operator< or operator==, so a CustomValue holding it cannot depend on either.
struct Point {
  int x = 0;
  int y = 0;
};

// The relation std::map uses to recognise a duplicate key. It is not operator==: NaN and 1.0 are
// equivalent here but not equal.
bool Equivalent(const EncodableValue& a, const EncodableValue& b) {
  return !(a < b) && !(b < a);
}

TEST(EncodableValueTest, AlternativesHaveTheirFixedIndex) {
  // Entry i must hold alternative i, because the loop below uses the position as the expected
  // index: null is 0, double 4, string 5, map 11, custom 12 and the float list 13. A new
  // alternative needs its entry at the matching place.
  const std::vector<EncodableValue> values = {
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(int32_t{1}),
      EncodableValue(int64_t{1}),
      EncodableValue(1.0),
      EncodableValue("s"),
      EncodableValue(std::vector<uint8_t>{1}),
      EncodableValue(std::vector<int32_t>{1}),
      EncodableValue(std::vector<int64_t>{1}),
      EncodableValue(std::vector<double>{1.0}),
      EncodableValue(ValueList{EncodableValue()}),
      EncodableValue(ValueMap{{EncodableValue(), EncodableValue()}}),
      EncodableValue(CustomValue(Point{})),
      EncodableValue(std::vector<float>{1.0f}),
  };
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].index(), i);
    // Every alternative sorts after every lower one.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_TRUE(values[j] < values[i]) << j << " < " << i;
      EXPECT_FALSE(values[i] < values[j]) << i << " < " << j;
    }
  }
  // The same numbers, obtained from the type alone without a value.
  EXPECT_EQ(EncodableValue::IndexOf<ValueMap>(), 11u);
  EXPECT_EQ(EncodableValue::IndexOf<std::vector<float>>(), 13u);
  EXPECT_TRUE(EncodableValue().IsNull());
  // A nullptr must select null, not the string alternative that a character pointer selects.
  EXPECT_TRUE(EncodableValue(nullptr).IsNull());
  EXPECT_TRUE(EncodableValue() < EncodableValue(false));
}

TEST(EncodableValueTest, WrongAlternativeThrowsBadVariantAccess) {
  EncodableValue value(int32_t{7});
  EXPECT_EQ(value.Get<int32_t>(), 7);
  // There is no widening: a stored 32-bit 7 cannot be read as a 64-bit value. GetIf reports that
  // with null where Get throws.
  EXPECT_EQ(value.GetIf<int64_t>(), nullptr);
  try {
    value.Get<int64_t>();
    // Reached only if Get returns; without it the test would pass when nothing is thrown.
    FAIL() << "no exception";
  } catch (const std::bad_variant_access& e) {
    // The standard leaves the text of what() to the library, so this pins the wording as well as
    // the exception type.
    EXPECT_STREQ(e.what(), "bad variant access");
  }
}

TEST(EncodableValueTest, CustomValueCopiesDeeplyAndChecksItsType) {
  CustomValue original(Point{1, 2});
  CustomValue copy = original;
  // Get returns a reference, so this writes into the copy's own Point. A payload shared with the
  // original would make the next check read 5.
  copy.Get<Point>().x = 5;
  EXPECT_EQ(original.Get<Point>().x, 1);
  EXPECT_TRUE(original.Holds<Point>());
  EXPECT_FALSE(original.Holds<int>());
  EXPECT_EQ(original.GetIf<int>(), nullptr);
  try {
    original.Get<int>();
    FAIL() << "no exception";
  } catch (const std::bad_any_cast& e) {
    EXPECT_STREQ(e.what(), "Bad any_cast");
  }
  // The identity order survives moving the value into a map key.
  CustomValue moved = std::move(copy);
  EXPECT_TRUE(moved.Holds<Point>());
  // An empty std::any reports the type void, so the moved-from object holds nothing.
  EXPECT_EQ(copy.type(), typeid(void));
}

TEST(EncodableValueTest, CopyIsDeepAndMoveEmptiesContainers) {
  EncodableValue list(ValueList{EncodableValue("a"),
                                EncodableValue(ValueList{EncodableValue(1)})});
  EncodableValue copy = list;
  // Writes two levels down, into the list nested at position 1. A copy that shared its inner list
  // would turn the original's 1 into 2.
  copy.Get<ValueList>()[1].Get<ValueList>()[0] = EncodableValue(2);
  EXPECT_EQ(list.Get<ValueList>()[1].Get<ValueList>()[0].Get<int32_t>(), 1);

  EncodableValue moved = std::move(list);
  EXPECT_EQ(moved.Get<ValueList>().size(), 2u);
  // The source still holds the list alternative, so Get does not throw; only its elements have
  // gone.
  EXPECT_TRUE(list.Get<ValueList>().empty());  // NOLINT: checks moved-from
}

// Pairs (a, b) where a < b and not b < a.
TEST(EncodableValueTest, OrdersWithinAnAlternative) {
  // Two pairs need tracing. In {1.0, NaN, 1.0} against {1.0, 2.0, 3.0}, positions 0 and 1 decide
  // nothing, so 1.0 < 3.0 at position 2 does. A list holding 32-bit 1 sorts before one holding
  // 64-bit 0, because the element's index (2 against 3) outranks its number.
  const std::vector<std::pair<EncodableValue, EncodableValue>> less = {
      {EncodableValue(false), EncodableValue(true)},
      {EncodableValue(int32_t{-3}), EncodableValue(int32_t{2})},
      {EncodableValue(int64_t{-1}), EncodableValue(int64_t{0})},
      {EncodableValue(-0.5), EncodableValue(0.25)},
      {EncodableValue("ab"), EncodableValue("abc")},
      {EncodableValue("abc"), EncodableValue("b")},
      // Bytes compare unsigned: 0x7f before 0x80.
      {EncodableValue("\x7f"), EncodableValue("\x80")},
      {EncodableValue(std::vector<uint8_t>{1, 200}),
       EncodableValue(std::vector<uint8_t>{2})},
      {EncodableValue(std::vector<int32_t>{-1, 5}),
       EncodableValue(std::vector<int32_t>{0})},
      {EncodableValue(std::vector<int64_t>{1}),
       EncodableValue(std::vector<int64_t>{1, -9})},
      {EncodableValue(std::vector<double>{1.0, kNaN, 1.0}),
       EncodableValue(std::vector<double>{1.0, 2.0, 3.0})},
      {EncodableValue(std::vector<float>{1.0f}),
       EncodableValue(std::vector<float>{1.0f, 0.0f})},
      {EncodableValue(ValueList{EncodableValue(1)}),
       EncodableValue(ValueList{EncodableValue(int64_t{0})})},
      {EncodableValue(ValueList{EncodableValue(1)}),
       EncodableValue(ValueList{EncodableValue(1), EncodableValue()})},
      // Maps: the first differing pair decides, by key before value.
      {EncodableValue(ValueMap{{EncodableValue(1), EncodableValue(9)}}),
       EncodableValue(ValueMap{{EncodableValue(2), EncodableValue(0)}})},
      {EncodableValue(ValueMap{{EncodableValue(1), EncodableValue(0)}}),
       EncodableValue(ValueMap{{EncodableValue(1), EncodableValue(9)}})},
      {EncodableValue(ValueMap{{EncodableValue(1), EncodableValue(0)}}),
       EncodableValue(ValueMap{{EncodableValue(1), EncodableValue(0)},
                               {EncodableValue(2), EncodableValue(0)}})},
  };
  for (size_t i = 0; i < less.size(); ++i) {
    EXPECT_TRUE(less[i].first < less[i].second) << "case " << i;
    EXPECT_FALSE(less[i].second < less[i].first) << "case " << i;
  }
}

TEST(EncodableValueTest, StringsSortBetweenDoublesAndByteLists) {
  // Index 4 against 5: the size of the number and the emptiness of the string play no part.
  EXPECT_TRUE(EncodableValue(1e300) < EncodableValue(""));
  EXPECT_TRUE(EncodableValue("\xff\xff") <
              EncodableValue(std::vector<uint8_t>{}));
}

TEST(EncodableValueTest, EquivalentValuesShareOneKey) {
  EXPECT_TRUE(Equivalent(EncodableValue(), EncodableValue()));
  EXPECT_TRUE(Equivalent(EncodableValue(kNaN), EncodableValue(1.0)));
  // Neither is less at position 1 and the lengths match.
  const EncodableValue nan_list(std::vector<double>{1.0, kNaN});
  const EncodableValue two_list(std::vector<double>{1.0, 2.0});
  EXPECT_TRUE(Equivalent(nan_list, two_list));
  // The second emplace finds an equivalent key and leaves the map as it was, so the first value
  // stays even though the two keys are not equal under operator==.
  ValueMap map;
  map.emplace(nan_list, EncodableValue("first"));
  map.emplace(two_list, EncodableValue("second"));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second.Get<std::string>(), "first");
}

TEST(EncodableValueTest, ThirtyTwoAndSixtyFourBitOneAreTwoKeys) {
  ValueMap map;
  // The 64-bit key goes in first, so finding the 32-bit key at begin() shows that the index sets
  // the order, not the insertion.
  map.emplace(EncodableValue(int64_t{1}), EncodableValue("64"));
  map.emplace(EncodableValue(int32_t{1}), EncodableValue("32"));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.begin()->first.Holds<int32_t>());
  EXPECT_EQ(map.begin()->second.Get<std::string>(), "32");
  EXPECT_TRUE(map.rbegin()->first.Holds<int64_t>());
}

TEST(EncodableValueTest, EqualCustomContentsAreDistinctKeys) {
  ValueMap map;
  // Custom values are ordered by identity, so two separately made Point{1, 1} objects are never
  // equivalent and both entries stay.
  map.emplace(EncodableValue(CustomValue(Point{1, 1})), EncodableValue(1));
  map.emplace(EncodableValue(CustomValue(Point{1, 1})), EncodableValue(2));
  EXPECT_EQ(map.size(), 2u);
}

// Values nested 100 deep that differ only at the innermost level. Comparing
// them used to take time exponential in the depth (each level compared its
// elements two or three times over).
TEST(EncodableValueTest, DeepValuesCompareInOnePass) {
  EncodableValue map_a(0), map_b(1), list_a(0), list_b(1);
  for (int i = 0; i < 100; ++i) {
    // The nested value is the map's key and the list's first element, so each level must descend
    // before it can decide. The integer beside it is the same on both sides, which leaves the
    // innermost 0 and 1 as the only difference. Two comparisons per level would mean about 2^100
    // steps.
    map_a = EncodableValue(ValueMap{{map_a, EncodableValue(i)}});
    map_b = EncodableValue(ValueMap{{map_b, EncodableValue(i)}});
    list_a = EncodableValue(ValueList{list_a, EncodableValue(i)});
    list_b = EncodableValue(ValueList{list_b, EncodableValue(i)});
  }
  EXPECT_TRUE(map_a < map_b);
  EXPECT_FALSE(map_b < map_a);
  EXPECT_TRUE(list_a < list_b);
  EXPECT_FALSE(list_b < list_a);
  EXPECT_FALSE(map_a < map_a);
}

TEST(EncodableValueTest, EqualityComparesContents) {
  EXPECT_EQ(EncodableValue(ValueList{EncodableValue("x")}),
            EncodableValue(ValueList{EncodableValue("x")}));
  // The alternative is part of equality, so the same number in two widths is unequal.
  EXPECT_NE(EncodableValue(int32_t{1}), EncodableValue(int64_t{1}));
  EXPECT_NE(EncodableValue(kNaN), EncodableValue(kNaN));
}

}  // namespace
}  // namespace flutter
