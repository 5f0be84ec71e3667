// UpdateState: what the updater remembers between runs of the app: the
// version it handed to the setup program at the last close, and the newest
// version whose install failed, which is not tried again.
#ifndef ORVELLA_UPDATE_UPDATE_STATE_H_
#define ORVELLA_UPDATE_UPDATE_STATE_H_

#include <optional>
#include <string>
#include <string_view>

#include "update/app_version.h"

namespace orvella::update {

// A plain value, stored as text (one "attempted V" and one "failed V" line
// at most).
struct UpdateState {
  std::optional<AppVersion> attempted;
  std::optional<AppVersion> failed;

  friend bool operator==(const UpdateState& a, const UpdateState& b) {
    return a.attempted == b.attempted && a.failed == b.failed;
  }
};

// Reads the text form. Lines it does not know, and versions that do not
// parse, are left out: a damaged file forgets, it never stops updates for
// good.
UpdateState ParseUpdateState(std::string_view text);
std::string FormatUpdateState(const UpdateState& state);

// The state at the start of a run of |running|: an attempted version that
// is now running (or older than it) succeeded and is forgotten; one newer
// than the running version failed to install, and becomes the failed one
// (the newest failure is kept).
UpdateState AfterStart(const UpdateState& state, const AppVersion& running);

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_UPDATE_STATE_H_
