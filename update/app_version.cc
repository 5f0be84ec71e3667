/*
 * Turns versions from dotted text into four 16-bit fields and back, and takes the file version out
 * of the raw bytes of a Windows version resource. A text the parser accepts is exactly what the
 * formatter gives for the parsed value. Both readers fill a local value and return nullopt at the
 * first mismatch, so a caller never gets a partly read version.
 */
#include "update/app_version.h"

namespace orvella::update {
namespace {

// VS_FIXEDFILEINFO's dwSignature.
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
// VS_VERSIONINFO: wLength, wValueLength, wType, then the key "VS_VERSION_INFO"
// in UTF-16 with its terminator, padded to 4 bytes: 6 + 32 = 38, so 40.
constexpr size_t kFixedFileInfoOffset = 40;
constexpr size_t kFixedFileInfoSize = 52;
constexpr char16_t kVersionInfoKey[] = u"VS_VERSION_INFO";

// Little-endian and put together byte by byte, so |data| needs no alignment: the bytes BD 04 give
// 0x04BD.
uint16_t ReadU16(const uint8_t* data) {
  return static_cast<uint16_t>(data[0] | (data[1] << 8));
}

uint32_t ReadU32(const uint8_t* data) {
  return static_cast<uint32_t>(ReadU16(data)) |
         (static_cast<uint32_t>(ReadU16(data + 2)) << 16);
}

}  // namespace

std::optional<AppVersion> ParseAppVersion(std::string_view text) {
  AppVersion version;
  size_t pos = 0;
  for (size_t index = 0; index < version.fields.size(); ++index) {
    if (index > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const size_t start = pos;
    uint32_t value = 0;
    // At most five digits are taken, so |value| stays within 99999 and cannot overflow. In
    // "123456" the 6 is left over and then fails as a missing dot or as trailing text.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' &&
           pos - start < 5) {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
    }
    const size_t digits = pos - start;
    // The digit count lets a lone "0" pass while "00" and "01" are refused.
    if (digits == 0 || value > 0xFFFF || (digits > 1 && text[start] == '0')) {
      return std::nullopt;
    }
    version.fields[index] = static_cast<uint16_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return version;
}

std::string FormatAppVersion(const AppVersion& version) {
  std::string text;
  for (size_t index = 0; index < version.fields.size(); ++index) {
    if (index > 0) text += '.';
    text += std::to_string(version.fields[index]);
  }
  return text;
}

std::optional<AppVersion> VersionOfResource(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kFixedFileInfoOffset + kFixedFileInfoSize) {
    return std::nullopt;
  }
  const uint16_t length = ReadU16(data);
  const uint16_t value_length = ReadU16(data + 2);
  if (length > size || length < kFixedFileInfoOffset + kFixedFileInfoSize ||
      value_length != kFixedFileInfoSize) {
    return std::nullopt;
  }
  // The count of 16 units includes the key's terminator, bytes 6 to 37, so a longer key with the
  // same beginning is refused too.
  for (size_t i = 0; i < sizeof(kVersionInfoKey) / 2; ++i) {
    if (ReadU16(data + 6 + 2 * i) != kVersionInfoKey[i]) return std::nullopt;
  }
  const uint8_t* fixed = data + kFixedFileInfoOffset;
  if (ReadU32(fixed) != kFixedFileInfoSignature) return std::nullopt;
  // dwFileVersionMS, dwFileVersionLS: major and minor, patch and build.
  const uint32_t high = ReadU32(fixed + 8);
  const uint32_t low = ReadU32(fixed + 12);
  AppVersion version;
  // For example, 0x00010000 and 0x00060007 give 1.0.6.7.
  version.fields = {
      static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high & 0xFFFF),
      static_cast<uint16_t>(low >> 16), static_cast<uint16_t>(low & 0xFFFF)};
  return version;
}

}  // namespace orvella::update
