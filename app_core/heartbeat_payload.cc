/*
 * Turns a heartbeat log into a short text, and such a text back into JSON. The way out is
 * MakePayloadJson and then PackPayload, which compresses before it encodes; UnpackPayload decodes
 * before it expands. The functions share no state and report failure as empty text, so an empty
 * result of UnpackPayload can also mean that empty text was packed.
 */
#include "app_core/heartbeat_payload.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "util/base64.h"
#include "util/variant.h"
#include "util/variant_json.h"
#include "util/zlib.h"

namespace firebase {
namespace heartbeat {
namespace {

constexpr char kHeartbeatsKey[] = "heartbeats";
constexpr char kVersionKey[] = "version";
constexpr char kVersion[] = "2";
constexpr char kAgentKey[] = "agent";
constexpr char kDatesKey[] = "dates";

// Room for the deflate and gzip overhead of |size| input bytes.
uint32_t OutputCapacityFor(uint32_t size) { return size + size / 1000 + 40; }

// Keeps OutputCapacityFor within 32 bits. The largest size accepted is 4290676000, whose capacity
// of 4290676000 + 4290676 + 40 = 4294966716 is still below 4294967295.
bool FitsCapacityArithmetic(size_t size) {
  return size <= (std::numeric_limits<uint32_t>::max() - 40) / 1001 * 1000;
}

}  // namespace

std::string MakePayloadJson(const HeartbeatLog& log) {
  std::vector<Variant> heartbeats;
  heartbeats.reserve(log.heartbeats.size());
  for (const auto& entry : log.heartbeats) {
    std::vector<Variant> dates(entry.second.begin(), entry.second.end());
    std::map<Variant, Variant> agent_dates;
    agent_dates[Variant(kAgentKey)] = Variant(entry.first);
    agent_dates[Variant(kDatesKey)] = Variant(std::move(dates));
    heartbeats.push_back(Variant(std::move(agent_dates)));
  }
  std::map<Variant, Variant> payload;
  payload[Variant(kHeartbeatsKey)] = Variant(std::move(heartbeats));
  payload[Variant(kVersionKey)] = Variant(kVersion);
  return VariantJsonText(Variant(std::move(payload)), JsonStyle::kCompact);
}

std::string PackPayload(const std::string& json) {
  if (!FitsCapacityArithmetic(json.size())) return std::string();
  const uint32_t input_length = static_cast<uint32_t>(json.size());
  // Goes into Compress as the buffer's capacity and comes out as the number of bytes written, so
  // only that part is encoded. For 2000 bytes of JSON the capacity is 2000 + 2 + 40 = 2042.
  uint32_t output_length = OutputCapacityFor(input_length);
  std::vector<uint8_t> compressed(output_length);
  ZLib zlib;
  zlib.EnableGzipFormat();
  if (zlib.Compress(compressed.data(), &output_length,
                    reinterpret_cast<const uint8_t*>(json.data()),
                    input_length) != Z_OK) {
    return std::string();
  }
  // Four characters carry three bytes: 768 compressed bytes fill the 1024 characters allowed,
  // while 769 need 1026 and are refused.
  std::string encoded;
  if (!Base64EncodeWebSafe(
          std::string(compressed.begin(), compressed.begin() + output_length),
          &encoded) ||
      encoded.size() > kMaxPayloadLength) {
    return std::string();
  }
  return encoded;
}

std::string UnpackPayload(const std::string& encoded) {
  std::string compressed;
  if (!Base64Decode(encoded, &compressed)) return std::string();
  if (compressed.size() > std::numeric_limits<uint32_t>::max()) {
    return std::string();
  }
  // Sized by the length the gzip footer records: well-compressed JSON is
  // many times its compressed size.
  std::unique_ptr<uint8_t[]> json;
  // The limit on the way in, the length of the expanded text on the way out.
  uint32_t size = kMaxUnpackedPayloadSize;
  ZLib zlib;
  zlib.EnableGzipFormat();
  if (zlib.UncompressGzipAllocating(
          &json, &size, reinterpret_cast<const uint8_t*>(compressed.data()),
          static_cast<uint32_t>(compressed.size())) != Z_OK) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(json.get()), size);
}

}  // namespace heartbeat
}  // namespace firebase
