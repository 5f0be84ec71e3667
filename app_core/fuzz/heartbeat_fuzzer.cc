// Heartbeat files from disk may be anything: the reader must verify before it
// reads, never crash or read outside the buffer, and a record it accepts must
// survive being written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app_core/heartbeat_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly |size| bytes, so any read past the end is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  firebase::heartbeat::HeartbeatLog log;
  std::vector<std::string> order;
  if (!firebase::heartbeat::DecodeHeartbeatLog(bytes.data(), bytes.size(), &log,
                                               &order)) {
    return 0;
  }
  if (order.size() != log.heartbeats.size()) __builtin_trap();
  const std::vector<uint8_t> written =
      firebase::heartbeat::EncodeHeartbeatLog(log);
  firebase::heartbeat::HeartbeatLog again;
  if (!firebase::heartbeat::DecodeHeartbeatLog(written.data(), written.size(),
                                               &again) ||
      !(again == log)) {
    __builtin_trap();
  }
  return 0;
}
