/*
 * Converts a HeartbeatLog to and from a FlatBuffers buffer, keeping no state between calls.
 * Encoding works from the leaves up, since a FlatBuffers table can only refer to strings and
 * vectors that are already finished. Decoding verifies the whole buffer before it follows any
 * offset, then fills local objects and hands them over at the end, so a refused buffer leaves the
 * caller's data as it was.
 */
#include "app_core/heartbeat_log.h"

#include <flatbuffers/flatbuffers.h>

#include <cstddef>

#include "app_core/heartbeat_generated.h"

namespace firebase {
namespace heartbeat {
namespace {

// A starting size only; the builder grows when a log needs more.
constexpr size_t kBuilderInitialCapacity = 1024;
constexpr flatbuffers::uoffset_t kVerifierMaxDepth = 64;
// The root counts as a table too, so at most 999999 entries pass.
constexpr flatbuffers::uoffset_t kVerifierMaxTables = 1000000;

// The accessors return null for an absent field, so absent and empty texts become the same.
std::string TextOf(const flatbuffers::String* text) {
  return text != nullptr ? text->str() : std::string();
}

}  // namespace

std::vector<uint8_t> EncodeHeartbeatLog(const HeartbeatLog& log) {
  flatbuffers::FlatBufferBuilder builder(kBuilderInitialCapacity);
  const auto last_logged_date = builder.CreateString(log.last_logged_date);
  std::vector<flatbuffers::Offset<fbs::AgentDates>> entries;
  entries.reserve(log.heartbeats.size());
  for (const auto& heartbeat : log.heartbeats) {
    const auto agent = builder.CreateString(heartbeat.first);
    std::vector<flatbuffers::Offset<flatbuffers::String>> dates;
    dates.reserve(heartbeat.second.size());
    for (const std::string& date : heartbeat.second) {
      dates.push_back(builder.CreateString(date));
    }
    const auto dates_vector = builder.CreateVector(dates);
    fbs::AgentDatesBuilder entry(builder);
    // The builder fills its buffer from the back, so the field added first lies last: agent ends
    // up at offset 4 in the table and dates at 8. Swapping the calls changes the bytes.
    entry.add_dates(dates_vector);
    entry.add_agent(agent);
    entries.push_back(entry.Finish());
  }
  const auto entries_vector = builder.CreateVector(entries);
  fbs::HeartbeatRecordBuilder record(builder);
  record.add_entries(entries_vector);
  record.add_last_logged_date(last_logged_date);
  builder.Finish(record.Finish());
  // Copied out because the builder frees its memory on return.
  return std::vector<uint8_t>(builder.GetBufferPointer(),
                              builder.GetBufferPointer() + builder.GetSize());
}

bool DecodeHeartbeatLog(const uint8_t* data, size_t size, HeartbeatLog* log,
                        std::vector<std::string>* stored_agent_order) {
  if (data == nullptr || size <= sizeof(flatbuffers::uoffset_t)) return false;
  // The accessors read scalars in place, which needs an aligned buffer.
  std::vector<uint8_t> aligned_copy;
  // An address one past an aligned one leaves remainder 1 and is copied. The copy is declared
  // outside this block because data points into it until the function returns.
  if (reinterpret_cast<uintptr_t>(data) % alignof(std::max_align_t) != 0) {
    aligned_copy.assign(data, data + size);
    data = aligned_copy.data();
  }
  flatbuffers::Verifier verifier(data, size, kVerifierMaxDepth,
                                 kVerifierMaxTables,
                                 /*check_alignment=*/true);
  if (!fbs::VerifyHeartbeatRecordBuffer(verifier)) return false;

  const fbs::HeartbeatRecord& record = *fbs::GetHeartbeatRecord(data);
  HeartbeatLog decoded;
  std::vector<std::string> order;
  decoded.last_logged_date = TextOf(record.last_logged_date());
  if (record.entries() != nullptr) {
    for (const fbs::AgentDates* entry : *record.entries()) {
      std::string agent = TextOf(entry->agent());
      // For a repeated agent, emplace adds nothing and returns the existing entry, so its later
      // dates are appended there.
      auto inserted =
          decoded.heartbeats.emplace(agent, std::vector<std::string>());
      if (inserted.second) order.push_back(std::move(agent));
      std::vector<std::string>& dates = inserted.first->second;
      // Checked after the insertion, so an agent without dates is still recorded.
      if (entry->dates() == nullptr) continue;
      for (const flatbuffers::String* date : *entry->dates()) {
        dates.push_back(date->str());
      }
    }
  }
  *log = std::move(decoded);
  if (stored_agent_order != nullptr) *stored_agent_order = std::move(order);
  return true;
}

}  // namespace heartbeat
}  // namespace firebase
