// Updater: keeps a copy that the per-user setup program installed current,
// from the release's signed feed; off in a build that configures no feed.
#ifndef ORVELLA_UPDATE_UPDATER_H_
#define ORVELLA_UPDATE_UPDATER_H_

#include <cstdint>
#include <memory>
#include <string>

namespace orvella::update {

// What the build configures. A plain value; |public_key| points to
// kFeedKeySize bytes that outlive the updater.
struct UpdaterConfig {
  std::string feed_url;
  const uint8_t* public_key = nullptr;
  std::wstring app_id;      // the setup program's uninstall key
  std::wstring app_name;    // the user agent's product
  std::wstring policy_key;  // below HKLM and HKCU
};

// Checks the feed on a thread of its own: first the settings' delay after
// it starts (about ten seconds), then once a day, waiting on a stop event
// between checks (no polling), and only when this copy runs from the folder
// the per-user setup program installed (an MSI, a ZIP copy or a build
// folder never updates; the log says why once), ORVELLA_UPDATES is not "0"
// and no policy turns updates off. A newer version whose feed passes every
// check is downloaded into the staging folder and checked there; it is
// installed when the app closes. Made and destroyed on the main thread,
// which destruction stops promptly (a download in progress is abandoned).
class Updater {
 public:
  // The updater of this build, started: null in a build that configures
  // no feed (no update code is linked then) or when the thread cannot
  // start. Meant for when start-up is over (the window is shown).
  static std::unique_ptr<Updater> StartIfConfigured();
  virtual ~Updater() = default;

  // For a normal close, after the message loop: stops the thread; when a
  // checked setup program is staged and no other copy of the app runs from
  // this executable, starts it silently from the staging folder (by its
  // full path, no shell, the staging folder as its current folder), telling
  // it to wait for this process to end. Failures are logged; the installed
  // version then stays.
  virtual void InstallAtClose() = 0;
};

// The updater of |config|, started.
std::unique_ptr<Updater> StartUpdater(const UpdaterConfig& config);

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_UPDATER_H_
