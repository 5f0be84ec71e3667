/*
 * Starts from the defaults and lets each variable replace its own. ReadSeconds writes through
 * |value| only after WholeNumber accepts the text, so on a refusal |*value| is still the default
 * that the note quotes. An unset variable adds no note, and notes from several variables collect
 * in one string, separated by blanks.
 */
#include "update/update_settings.h"

namespace orvella::update {
namespace {

constexpr unsigned kMaxDelaySeconds = 3600;
constexpr unsigned kMaxTimeoutSeconds = 600;
constexpr unsigned kMaxIntervalSeconds = 24 * 60 * 60;

std::optional<unsigned> WholeNumber(const std::string& text, unsigned low,
                                    unsigned high) {
  // Six digits make at most 999999, so the sum below cannot overflow. Leading zeros count:
  // "0000005" is refused.
  if (text.empty() || text.size() > 6) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

void ReadSeconds(const EnvironmentLookup& lookup, const char* name,
                 unsigned low, unsigned high, unsigned* value,
                 std::string* notes) {
  const std::optional<std::string> text = lookup(name);
  if (!text) return;
  if (const std::optional<unsigned> seconds = WholeNumber(*text, low, high)) {
    *value = *seconds;
    return;
  }
  *notes += std::string(notes->empty() ? "" : " ") + name + " (\"" + *text +
            "\") is not " + std::to_string(low) + " to " +
            std::to_string(high) + " seconds; using " + std::to_string(*value) +
            ".";
}

}  // namespace

UpdateSettings ReadUpdateSettings(const EnvironmentLookup& lookup,
                                  std::string* notes) {
  UpdateSettings settings;
  // Only the exact text "0" turns updates off; "false" or "00" leaves them on, without a note.
  settings.enabled = lookup("ORVELLA_UPDATES").value_or("") != "0";
  ReadSeconds(lookup, "ORVELLA_UPDATE_DELAY", 0, kMaxDelaySeconds,
              &settings.first_check_delay_seconds, notes);
  ReadSeconds(lookup, "ORVELLA_UPDATE_INTERVAL", 1, kMaxIntervalSeconds,
              &settings.check_interval_seconds, notes);
  ReadSeconds(lookup, "ORVELLA_UPDATE_TIMEOUT", 1, kMaxTimeoutSeconds,
              &settings.timeout_seconds, notes);
  return settings;
}

}  // namespace orvella::update
