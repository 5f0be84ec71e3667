/*
 * Reads and writes the state's text and settles an attempted version at the next start. The parser
 * and the formatter share the two keys, whose trailing blank is part of the match, so what one
 * writes the other reads back.
 */
#include "update/update_state.h"

namespace orvella::update {
namespace {

constexpr std::string_view kAttempted = "attempted ";
constexpr std::string_view kFailed = "failed ";

std::optional<AppVersion> ValueOf(std::string_view line, std::string_view key) {
  // On a line shorter than the key, substr gives what there is and the comparison fails, so the
  // second substr stays in range.
  if (line.substr(0, key.size()) != key) return std::nullopt;
  return ParseAppVersion(line.substr(key.size()));
}

}  // namespace

UpdateState ParseUpdateState(std::string_view text) {
  UpdateState state;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline empties |text|, which ends the loop.
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A later line that parses replaces an earlier one; one that does not parse leaves it alone.
    if (auto version = ValueOf(line, kAttempted)) state.attempted = version;
    if (auto version = ValueOf(line, kFailed)) state.failed = version;
  }
  return state;
}

std::string FormatUpdateState(const UpdateState& state) {
  std::string text;
  if (state.attempted) {
    text += std::string(kAttempted) + FormatAppVersion(*state.attempted) + "\n";
  }
  if (state.failed) {
    text += std::string(kFailed) + FormatAppVersion(*state.failed) + "\n";
  }
  return text;
}

UpdateState AfterStart(const UpdateState& state, const AppVersion& running) {
  UpdateState next;
  next.failed = state.failed;
  if (state.attempted && running < *state.attempted &&
      (!next.failed || *next.failed < *state.attempted)) {
    next.failed = state.attempted;
  }
  return next;
}

}  // namespace orvella::update
