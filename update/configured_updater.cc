// A build that configures an update feed (ORVELLA_UPDATE_URL and
// ORVELLA_UPDATE_PUBLIC_KEY): its updater, with the feed's address and key
// as the configuration wrote them (update_config.h).
#include "update/updater.h"
#include "update_config.h"

namespace orvella::update {

std::unique_ptr<Updater> Updater::StartIfConfigured() {
  UpdaterConfig config;
  config.feed_url = kConfiguredFeedUrl;
  config.public_key = kConfiguredPublicKey;
  config.app_id = kConfiguredAppId;
  config.app_name = kConfiguredAppName;
  config.policy_key = kConfiguredPolicyKey;
  return StartUpdater(config);
}

}  // namespace orvella::update
