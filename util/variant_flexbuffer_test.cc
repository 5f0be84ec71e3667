// Variant to flexbuffer and back: every fundamental type and nesting, the
// failures, what other flexbuffer types become, and hostile bytes.
#include "util/variant_flexbuffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "util/internal/log_capture.h"

namespace firebase {
namespace {

using internal::LogCapture;
using ::testing::ElementsAre;
using ::testing::Pair;
using Bytes = std::vector<uint8_t>;
using Map = std::map<Variant, Variant>;
using Vector = std::vector<Variant>;

// Goes through the overload for outside bytes, so the checker runs in the tests that use this.
Variant FromBytes(const Bytes& bytes) {
  return VariantFromFlexbuffer(bytes.data(), bytes.size());
}

// Covers the three string types: a literal is a StaticString, "small" with 5 characters fits
// inline, and 40 characters exceed the inline limit of 15.
const Variant& SampleTree() {
  static const Variant* const tree = new Variant(Map{
      {"null", Variant()},
      {"int", std::numeric_limits<int64_t>::min()},
      {"big", std::numeric_limits<int64_t>::max()},
      {"double", 0.1},
      {"bools", Variant(Vector{true, false})},
      {"static", "static text"},
      {"small", std::string("small")},
      {"mutable", std::string(40, 'm')},
      {"nested",
       Variant(Vector{Variant(Vector{}), Variant(Map{}),
                      Variant(Map{{"deep", Variant(Vector{1, 2.5, "x"})}})})},
  });
  return *tree;
}

TEST(VariantFlexbufferTest, RoundTripKeepsTypesAndNesting) {
  const Bytes bytes = VariantFlexbufferBytes(SampleTree());
  ASSERT_FALSE(bytes.empty());
  // The flexbuffers library's own verifier serves as a second judge besides FlexbufferChecker.
  EXPECT_TRUE(flexbuffers::VerifyBuffer(bytes.data(), bytes.size()));
  const Variant back = VariantFromFlexbuffer(flexbuffers::GetRoot(bytes));
  EXPECT_EQ(back, SampleTree());
  EXPECT_EQ(FromBytes(bytes), SampleTree());
  // Types are checked apart because equality expects the StaticString to match the MutableString
  // that comes back.
  EXPECT_EQ(back.MapPayload().at("int").type(), Variant::kTypeInt64);
  EXPECT_EQ(back.MapPayload().at("double").type(), Variant::kTypeDouble);
  EXPECT_EQ(back.MapPayload().at("static").type(), Variant::kTypeMutableString);
}

TEST(VariantFlexbufferTest, ScalarsRoundTripAsRoots) {
  for (const Variant& v :
       {Variant(), Variant(0), Variant(-5), Variant(3.25), Variant(true),
        Variant(""), Variant(std::string(100, 'r'))}) {
    EXPECT_EQ(FromBytes(VariantFlexbufferBytes(v)), v);
  }
}

TEST(VariantFlexbufferTest, VectorAndMapAlone) {
  const Vector vector = {1, "two", 3.0};
  EXPECT_EQ(FromBytes(VariantFlexbufferBytes(vector)), Variant(vector));
  const Map map = {{"k", Variant(vector)}};
  EXPECT_EQ(FromBytes(VariantFlexbufferBytes(map)), Variant(map));
}

TEST(VariantFlexbufferTest, KeysBecomeText) {
  // Keys are written through ConvertedToText, so Int64 5 and bool true come back as text and do
  // not regain their type.
  const Variant back =
      FromBytes(VariantFlexbufferBytes(Variant(Map{{5, 1}, {true, 2}})));
  EXPECT_EQ(back, Variant(Map{{"5", 1}, {"true", 2}}));
}

// Each write stops at its first failure and logs once, so two calls leave two messages, in call
// order.
TEST(VariantFlexbufferTest, BlobsAndContainerKeysFail) {
  LogCapture log;
  EXPECT_TRUE(
      VariantFlexbufferBytes(Variant(Map{{Variant(Vector{}), 1}})).empty());
  EXPECT_TRUE(
      VariantFlexbufferBytes(Variant(Vector{Variant::FromMutableBlob("b", 1)}))
          .empty());
  EXPECT_THAT(
      log.messages(),
      ElementsAre(
          Pair(kSeverityError,
               "Variants of non-fundamental types may not be used as map "
               "keys."),
          Pair(kSeverityError,
               "Variants containing blobs are not supported.")));
}

// The three typed vectors come out empty and the blob Null, each in its place, so later elements
// keep their positions. 0.5f has an exact binary value and therefore equals the double 0.5.
TEST(VariantFlexbufferTest, OtherFlexbufferTypes) {
  flexbuffers::Builder builder;
  builder.Vector([&] {
    builder.Vector(std::vector<int64_t>{1, 2, 3});  // typed, of integers
    builder.TypedVector([&] {                       // typed vector of keys
      builder.Key("a");
    });
    builder.FixedTypedVector(std::vector<double>{1.0, 2.0}.data(), 2);
    builder.Blob("xyz", 3);
    builder.UInt(7);
    builder.IndirectInt(-9);
    builder.IndirectFloat(0.5f);
    builder.Key("key");
  });
  builder.Finish();
  LogCapture log;
  const Variant v = FromBytes(builder.GetBuffer());
  EXPECT_EQ(
      v, Variant(Vector{Variant(Vector{}), Variant(Vector{}), Variant(Vector{}),
                        Variant(), 7, -9, 0.5, "key"}));
  EXPECT_THAT(log.messages(),
              ElementsAre(Pair(kSeverityError,
                               "Flexbuffers containing blobs are not "
                               "supported.")));
}

TEST(VariantFlexbufferTest, UnalignedInputIsReadFromACopy) {
  const Bytes bytes = VariantFlexbufferBytes(SampleTree());
  Bytes shifted(bytes.size() + 1);
  // A vector's storage is aligned for uint64_t, so one byte further in is off the 8-byte boundary
  // and takes the copying path.
  std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
  EXPECT_EQ(VariantFromFlexbuffer(shifted.data() + 1, bytes.size()),
            SampleTree());
}

TEST(VariantFlexbufferTest, DamagedBytesGiveNull) {
  LogCapture log;  // damaged type bytes may turn up blobs
  const Bytes good = VariantFlexbufferBytes(SampleTree());
  EXPECT_TRUE(FromBytes(Bytes()).is_null());
  EXPECT_TRUE(FromBytes(Bytes{1, 2}).is_null());
  EXPECT_TRUE(VariantFromFlexbuffer(nullptr, 10).is_null());
  // Every truncation and every single-byte change: whatever comes out, no
  // crash and no read outside the buffer (the sanitizers watch).
  for (size_t length = 0; length < good.size(); ++length) {
    // Each input is a fresh vector of the shortened length, so that a read past its end leaves the
    // allocation. The result is not compared, as damaged bytes may still be readable.
    FromBytes(Bytes(good.begin(), good.begin() + length));
  }
  for (size_t i = 0; i < good.size(); ++i) {
    // The flips change the lowest bit, the highest bit and the whole byte. A type byte 0x28
    // becomes 0x29, for instance: still a vector, now of width 2.
    for (const uint8_t flip :
         std::initializer_list<uint8_t>{0x01, 0x80, 0xFF}) {
      Bytes damaged = good;
      damaged[i] ^= flip;
      FromBytes(damaged);
    }
  }
}

// Byte width 1, type vector (10 << 2 | 0) in the root.
Bytes OffsetPastTheStart() { return {0x00, 0xFF, 0x28, 0x01}; }

// In the first buffer the root slot is byte 1 and holds 255, though one byte precedes it, so
// FollowOffset refuses. In the second the root slot at byte 2 points back to byte 1, whose size
// byte 200 exceeds the buffer's 5 bytes and fails CheckSized.
TEST(VariantFlexbufferTest, OffsetsOutsideTheBufferGiveNull) {
  EXPECT_TRUE(FromBytes(OffsetPastTheStart()).is_null());
  // A vector that claims 200 elements in a 5-byte buffer.
  EXPECT_TRUE(FromBytes({0xC8, 0x00, 0x01, 0x28, 0x01}).is_null());
}

TEST(VariantFlexbufferTest, NestingBeyond64LevelsGivesNull) {
  auto nested = [](int levels) {
    // With 64 levels the innermost vector has depth 63 and its integer depth 64, which is allowed
    // since only containers are tested. One level more puts a vector at depth 64.
    Variant v(1);
    for (int i = 0; i < levels; ++i) v = Variant(Vector{v});
    return VariantFlexbufferBytes(v);
  };
  EXPECT_FALSE(FromBytes(nested(64)).is_null());
  EXPECT_TRUE(FromBytes(nested(65)).is_null());
}

// Vectors whose elements all point at one shared vector: a few hundred bytes
// that would expand to millions of values. Such bytes no Builder writes.
TEST(VariantFlexbufferTest, SharedChildrenCannotMultiplyTheTree) {
  Bytes bytes;
  // Level 0: a vector of 40 integers, size byte first.
  bytes.push_back(40);
  const size_t shared = bytes.size();
  for (int i = 0; i < 40; ++i) bytes.push_back(1);
  for (int i = 0; i < 40; ++i) bytes.push_back(1 << 2);  // FBT_INT, width 1
  // Levels 1-3: vectors of 40 offsets to the previous level.
  size_t previous = shared;
  for (int level = 1; level <= 3; ++level) {
    bytes.push_back(40);
    const size_t start = bytes.size();
    for (int i = 0; i < 40; ++i) {
      // The size before the push is the slot's own index, so the difference is the distance back.
      // It runs from 81 to 120 in each level and so fits the one-byte slot.
      bytes.push_back(static_cast<uint8_t>(bytes.size() - previous));
    }
    for (int i = 0; i < 40; ++i) bytes.push_back(10 << 2);  // FBT_VECTOR
    previous = start;
  }
  // The root points at the last level.
  bytes.push_back(static_cast<uint8_t>(bytes.size() - previous));
  bytes.push_back(10 << 2);
  bytes.push_back(1);
  // Four levels of 81 bytes and 3 root bytes make 327, while the tree would hold 40^4 = 2,560,000
  // integers. The offsets, sizes and nesting all pass, so it is the value budget that gives Null.
  ASSERT_LT(bytes.size(), 400u);
  EXPECT_TRUE(FromBytes(bytes).is_null());
}

}  // namespace
}  // namespace firebase
