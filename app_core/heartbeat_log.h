// HeartbeatLog, the record of which user agents used an app on which days,
// and its on-disk form: one FlatBuffers buffer with a HeartbeatRecord root
// (heartbeat.fbs).
#ifndef ORVELLA_APP_CORE_HEARTBEAT_LOG_H_
#define ORVELLA_APP_CORE_HEARTBEAT_LOG_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace firebase {
namespace heartbeat {

// Dates are "YYYY-MM-DD" texts, which order chronologically byte by byte.
struct HeartbeatLog {
  std::string last_logged_date;  // empty when never logged
  // user agent (byte order) -> dates in the order they were added
  std::map<std::string, std::vector<std::string>> heartbeats;

  bool operator==(const HeartbeatLog& other) const {
    return last_logged_date == other.last_logged_date &&
           heartbeats == other.heartbeats;
  }
};

// Builds the buffer (builder initial capacity 1024) writing every field,
// empty ones included, in this order: last_logged_date; per map entry the
// agent, each date, the dates vector and the AgentDates table (dates added
// before agent); the entries vector; the root (entries added before
// last_logged_date). No file identifier.
std::vector<uint8_t> EncodeHeartbeatLog(const HeartbeatLog& log);

// Verifies |data| as a HeartbeatRecord buffer (more than 4 bytes, depth at
// most 64, at most 1000000 tables, aligned) and converts it into |*log|:
// absent texts read as empty, absent vectors as empty, and elements with the
// same agent are merged, later dates after earlier ones. When
// |stored_agent_order| is given it receives each agent once, in the order of
// its first element. False, with nothing written, when verification fails.
bool DecodeHeartbeatLog(const uint8_t* data, size_t size, HeartbeatLog* log,
                        std::vector<std::string>* stored_agent_order = nullptr);

}  // namespace heartbeat
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_HEARTBEAT_LOG_H_
