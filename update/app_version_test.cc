// Version texts, their order, and the version of a version resource.
#include "update/app_version.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvella::update {
namespace {

// Each accepted text is also formatted again and must come back unchanged, which ties the parser
// and the formatter to the same single spelling.
TEST(AppVersionTest, ReadsFourFieldsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::array<uint16_t, 4>> fields;
  };
  // The refused rows probe the edges of the grammar: 65536 is one past a field's range, "1.0.7+0"
  // has a wrong separator, "1..7.0" an empty field, and "1.0.7.999999" more digits than a field
  // takes.
  const Case cases[] = {
      {"1.0.7.0", {{1, 0, 7, 0}}},
      {"0.0.0.0", {{0, 0, 0, 0}}},
      {"65535.65535.65535.65535", {{65535, 65535, 65535, 65535}}},
      {"10.20.300.4000", {{10, 20, 300, 4000}}},
      {"65536.0.0.0", std::nullopt},
      {"1.0.7", std::nullopt},
      {"1.0.7.0.1", std::nullopt},
      {"1.0.7+0", std::nullopt},
      {"01.0.7.0", std::nullopt},
      {"1.0.7.0 ", std::nullopt},
      {" 1.0.7.0", std::nullopt},
      {"1..7.0", std::nullopt},
      {"1.0.7.", std::nullopt},
      {"-1.0.7.0", std::nullopt},
      {"1.0.7.999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<AppVersion> version = ParseAppVersion(c.text);
    // An assertion rather than an expectation: past it both sides have a value or neither has, so
    // the dereference of |c.fields| below is valid.
    ASSERT_EQ(version.has_value(), c.fields.has_value());
    if (version) {
      EXPECT_EQ(version->fields, *c.fields);
      EXPECT_EQ(FormatAppVersion(*version), c.text);
    }
  }
}

TEST(AppVersionTest, OrdersFieldByFieldAsNumbers) {
  const std::vector<const char*> ascending = {
      "0.0.0.0", "0.0.0.9",  "0.0.0.10", "1.0.6.7", "1.0.6.65535",
      "1.0.7.0", "1.0.10.0", "1.2.0.0",  "2.0.0.0"};
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i]);
    // Dereferenced without a check, so the list may hold only texts the parser accepts.
    const AppVersion lower = *ParseAppVersion(ascending[i]);
    const AppVersion higher = *ParseAppVersion(ascending[i + 1]);
    EXPECT_TRUE(lower < higher);
    EXPECT_FALSE(higher < lower);
    EXPECT_TRUE(lower <= higher);
    EXPECT_FALSE(higher <= lower);
    EXPECT_TRUE(lower <= lower);
  }
}

// A VS_VERSIONINFO as the resource compiler writes it, cut after its
// VS_FIXEDFILEINFO (the string tables that follow are not read).
std::vector<uint8_t> VersionResource(uint32_t file_ms, uint32_t file_ls) {
  std::vector<uint8_t> data;
  auto u16 = [&data](uint32_t value) {
    data.push_back(static_cast<uint8_t>(value));
    data.push_back(static_cast<uint8_t>(value >> 8));
  };
  auto u32 = [&u16](uint32_t value) {
    u16(value & 0xFFFF);
    u16(value >> 16);
  };
  u16(92);  // wLength: this header and the fixed part
  u16(52);  // wValueLength
  u16(0);   // wType: binary
  for (char c : std::string("VS_VERSION_INFO")) u16(static_cast<uint8_t>(c));
  u16(0);
  // The header's 6 bytes and the key's 32 make 38; these two bring the fixed part to offset 40.
  u16(0);  // padding to 4 bytes
  u32(0xFEEF04BD);
  u32(0x00010000);  // dwStrucVersion
  u32(file_ms);
  u32(file_ls);
  u32(file_ms);  // product version
  u32(file_ls);
  // Six values of the fixed part are written above; these seven make it 13 of 4 bytes each, the 52
  // given as wValueLength.
  for (int i = 0; i < 7; ++i) u32(0);
  return data;
}

TEST(AppVersionTest, VersionOfResourceIsTheFixedFileVersion) {
  const std::vector<uint8_t> resource = VersionResource(0x00010000, 0x00060007);
  ASSERT_EQ(resource.size(), 92u);
  const std::optional<AppVersion> version =
      VersionOfResource(resource.data(), resource.size());
  ASSERT_TRUE(version);
  EXPECT_EQ(FormatAppVersion(*version), "1.0.6.7");

  // Cut short, another key, another signature: not a version.
  EXPECT_FALSE(VersionOfResource(resource.data(), resource.size() - 1));
  EXPECT_FALSE(VersionOfResource(nullptr, 0));
  std::vector<uint8_t> other_key = resource;
  // Byte 6 is the low byte of the key's first UTF-16 unit.
  other_key[6] = 'W';
  EXPECT_FALSE(VersionOfResource(other_key.data(), other_key.size()));
  std::vector<uint8_t> other_signature = resource;
  // Byte 40 is the first byte of the fixed part, and so of its signature.
  other_signature[40] ^= 1;
  EXPECT_FALSE(
      VersionOfResource(other_signature.data(), other_signature.size()));
  std::vector<uint8_t> longer_than_given = resource;
  // This is the low byte of wLength: the resource now claims 200 bytes while 92 are given.
  longer_than_given[0] = 200;
  EXPECT_FALSE(
      VersionOfResource(longer_than_given.data(), longer_than_given.size()));
}

}  // namespace
}  // namespace orvella::update
