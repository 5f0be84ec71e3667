// The heartbeat payload: stored heartbeats as compact JSON, gzip-compressed
// and written as web-safe base64 without padding, for modules that send
// them with their requests.
#ifndef ORVELLA_APP_CORE_HEARTBEAT_PAYLOAD_H_
#define ORVELLA_APP_CORE_HEARTBEAT_PAYLOAD_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "app_core/heartbeat_log.h"

namespace firebase {
namespace heartbeat {

// Encoded payloads longer than this are not handed out.
constexpr size_t kMaxPayloadLength = 1024;

// {"heartbeats":[{"agent":"...","dates":["..."]},...],"version":"2"}: one
// element per user agent in the log's order, no whitespace, keys in byte
// order.
std::string MakePayloadJson(const HeartbeatLog& log);

// Gzip of |json| as web-safe base64 without "=" padding; empty text when
// compression fails or the result is longer than kMaxPayloadLength.
std::string PackPayload(const std::string& json);

// Longest JSON text UnpackPayload hands back.
constexpr uint32_t kMaxUnpackedPayloadSize = 1 << 20;

// The reverse of PackPayload: empty text when |encoded| is not base64 (either
// alphabet, padding optional), not one whole gzip stream, or records a length
// above kMaxUnpackedPayloadSize or one its data cannot expand to.
std::string UnpackPayload(const std::string& encoded);

}  // namespace heartbeat
}  // namespace firebase

#endif  // ORVELLA_APP_CORE_HEARTBEAT_PAYLOAD_H_
