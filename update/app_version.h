// AppVersion: a version of the app in the form Windows gives files and
// installers, four numbers major.minor.patch.build, each 0 to 65535.
#ifndef ORVELLA_UPDATE_APP_VERSION_H_
#define ORVELLA_UPDATE_APP_VERSION_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvella::update {

// Ordered field by field, major first. A plain value.
struct AppVersion {
  std::array<uint16_t, 4> fields{};

  friend bool operator<(const AppVersion& a, const AppVersion& b) {
    return a.fields < b.fields;
  }
  friend bool operator==(const AppVersion& a, const AppVersion& b) {
    return a.fields == b.fields;
  }
  friend bool operator!=(const AppVersion& a, const AppVersion& b) {
    return !(a == b);
  }
  friend bool operator<=(const AppVersion& a, const AppVersion& b) {
    return !(b < a);
  }
};

// Reads "1.0.7.0": exactly four decimal fields separated by dots, each
// 0 to 65535 without a sign, blank or leading zero (one spelling per
// version, so two texts of one version never compare unequal). Nothing
// else is accepted.
std::optional<AppVersion> ParseAppVersion(std::string_view text);

// The form ParseAppVersion reads: "1.0.7.0".
std::string FormatAppVersion(const AppVersion& version);

// The version of a Windows version resource (VS_VERSIONINFO, as
// FindResource gives it): its VS_FIXEDFILEINFO's file version; nullopt for
// bytes that are not one. Reads nothing outside |size| bytes at |data|.
std::optional<AppVersion> VersionOfResource(const uint8_t* data, size_t size);

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_APP_VERSION_H_
