// UpdateSettings: the updater's times and limits, with their defaults, and
// the switch that turns it off, as the app's environment sets them.
#ifndef ORVELLA_UPDATE_UPDATE_SETTINGS_H_
#define ORVELLA_UPDATE_UPDATE_SETTINGS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvella::update {

// A plain value.
struct UpdateSettings {
  // ORVELLA_UPDATES=0 turns the updater off.
  bool enabled = true;
  // ORVELLA_UPDATE_DELAY: seconds from the window's showing to the first
  // check, 0 to 3600.
  unsigned first_check_delay_seconds = 10;
  // ORVELLA_UPDATE_INTERVAL: seconds between checks while the app runs,
  // 1 to 86400.
  unsigned check_interval_seconds = 24 * 60 * 60;
  // ORVELLA_UPDATE_TIMEOUT: seconds, 1 to 600, that resolving, connecting,
  // sending or waiting for data may take, and that fetching the feed or its
  // signature may take in all.
  unsigned timeout_seconds = 30;
  // Fetching the setup program may take this many times the timeout in all.
  unsigned download_timeouts = 60;
  // The largest setup program downloaded.
  uint64_t max_setup_size = uint64_t{1} << 30;
};

// The value of an environment variable, nullopt when unset.
using EnvironmentLookup =
    std::function<std::optional<std::string>(const char*)>;

// The settings |lookup| gives; a value that is not a whole number in range
// keeps the default and adds a sentence to |*notes|. Stateless; any thread.
UpdateSettings ReadUpdateSettings(const EnvironmentLookup& lookup,
                                  std::string* notes);

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_UPDATE_SETTINGS_H_
