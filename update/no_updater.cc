// A build that configures no update feed: no update code runs.
#include "update/updater.h"

namespace orvella::update {

std::unique_ptr<Updater> Updater::StartIfConfigured() { return nullptr; }

}  // namespace orvella::update
