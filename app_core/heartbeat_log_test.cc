// The heartbeat file format: exact bytes of the builder's write order, and
// what the reader accepts, merges and refuses.
#include "app_core/heartbeat_log.h"

#include <flatbuffers/flatbuffers.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace firebase {
namespace heartbeat {
namespace {

using ::testing::ElementsAre;

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

void Append(std::vector<uint8_t>* bytes, const std::string& text) {
  bytes->insert(bytes->end(), text.begin(), text.end());
}

bool Decode(const std::vector<uint8_t>& bytes, HeartbeatLog* log,
            std::vector<std::string>* order = nullptr) {
  return DecodeHeartbeatLog(bytes.data(), bytes.size(), log, order);
}

// Root offset, root table and its vtable, then the strings; every field is
// written although all are empty.
TEST(HeartbeatLogTest, EmptyLogEncodesEveryField) {
  const std::vector<uint8_t> expected = Bytes({
      0x0C, 0, 0,    0,                    // root table at 12
      0x08, 0, 0x0C, 0, 0x04, 0, 0x08, 0,  // vtable: 8 bytes, table 12, 4, 8
      0x08, 0, 0,    0,                    // root table: vtable 8 bytes before
      0x0C, 0, 0,    0,                    // last_logged_date -> 28
      0x04, 0, 0,    0,                    // entries -> 24
      0,    0, 0,    0,                    // entries: no elements
      0,    0, 0,    0,                    // last_logged_date: length 0
      0,    0, 0,    0,                    // its terminator and padding
  });
  EXPECT_EQ(EncodeHeartbeatLog(HeartbeatLog()), expected);
}

// The write order: the date first, then per agent the agent, its dates, their
// vector and the table; the root last, sharing the entry's vtable.
TEST(HeartbeatLogTest, OneAgentOneDateInWriteOrder) {
  HeartbeatLog log;
  log.last_logged_date = "2024-01-02";
  log.heartbeats["a/1"] = {"2024-01-02"};

  std::vector<uint8_t> expected = Bytes({
      0x04, 0,    0,    0,     // root table at 4
      0xEC, 0xFF, 0xFF, 0xFF,  // its vtable is 20 bytes on, at 24
      0x44, 0,    0,    0,     // last_logged_date -> 76
      0x04, 0,    0,    0,     // entries -> 16
      0x01, 0,    0,    0,     // entries: one element
      0x0C, 0,    0,    0,     // -> AgentDates at 32
      0x08, 0,    0x0C, 0,    0x04, 0, 0x08, 0,  // the shared vtable
      0x08, 0,    0,    0,                       // AgentDates: vtable at 24
      0x20, 0,    0,    0,                       // agent -> 68
      0x04, 0,    0,    0,                       // dates -> 44
      0x01, 0,    0,    0,                       // dates: one element
      0x04, 0,    0,    0,                       // -> the date at 52
      0x0A, 0,    0,    0,                       // the agent's date
  });
  Append(&expected, "2024-01-02");
  expected.insert(expected.end(),
                  {0, 0, 3, 0, 0, 0});  // terminator, pad; agent
  Append(&expected, "a/1");
  expected.insert(expected.end(), {0, 0x0A, 0, 0, 0});  // terminator; date
  Append(&expected, "2024-01-02");
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(EncodeHeartbeatLog(log), expected);

  HeartbeatLog read;
  ASSERT_TRUE(Decode(expected, &read));
  EXPECT_EQ(read, log);
}

TEST(HeartbeatLogTest, TwoAgentsRoundTripInByteOrder) {
  HeartbeatLog log;
  log.last_logged_date = "2024-03-01";
  log.heartbeats["zeta/2"] = {"2024-02-28", "2024-03-01"};
  log.heartbeats["alpha/1"] = {"2024-01-01", "2023-12-31", "2024-01-05"};
  HeartbeatLog read;
  std::vector<std::string> order;
  ASSERT_TRUE(Decode(EncodeHeartbeatLog(log), &read, &order));
  EXPECT_EQ(read, log);
  EXPECT_THAT(order, ElementsAre("alpha/1", "zeta/2"));
  EXPECT_THAT(read.heartbeats["alpha/1"],
              ElementsAre("2024-01-01", "2023-12-31", "2024-01-05"));
}

TEST(HeartbeatLogTest, AbsentFieldsReadAsEmpty) {
  flatbuffers::FlatBufferBuilder builder;
  // An AgentDates element with neither field, and a root without a date.
  const flatbuffers::uoffset_t bare_entry = builder.StartTable();
  const flatbuffers::Offset<void> entry(builder.EndTable(bare_entry));
  const auto entries = builder.CreateVector(&entry, 1);
  const flatbuffers::uoffset_t root = builder.StartTable();
  builder.AddOffset(6, entries);
  builder.Finish(flatbuffers::Offset<void>(builder.EndTable(root)));
  const std::vector<uint8_t> bytes(
      builder.GetBufferPointer(),
      builder.GetBufferPointer() + builder.GetSize());
  HeartbeatLog log;
  log.last_logged_date = "replaced";
  ASSERT_TRUE(Decode(bytes, &log));
  EXPECT_EQ(log.last_logged_date, "");
  ASSERT_EQ(log.heartbeats.size(), 1u);
  EXPECT_TRUE(log.heartbeats[""].empty());

  // A root table without any field at all.
  flatbuffers::FlatBufferBuilder empty_builder;
  empty_builder.Finish(flatbuffers::Offset<void>(
      empty_builder.EndTable(empty_builder.StartTable())));
  ASSERT_TRUE(DecodeHeartbeatLog(empty_builder.GetBufferPointer(),
                                 empty_builder.GetSize(), &log));
  EXPECT_EQ(log, HeartbeatLog());
}

TEST(HeartbeatLogTest, RepeatedAgentsMergeInElementOrder) {
  flatbuffers::FlatBufferBuilder builder;
  auto entry = [&builder](const char* agent, std::vector<std::string> dates) {
    const auto agent_text = builder.CreateString(agent);
    const auto date_vector = builder.CreateVectorOfStrings(dates);
    const flatbuffers::uoffset_t start = builder.StartTable();
    builder.AddOffset(6, date_vector);
    builder.AddOffset(4, agent_text);
    return flatbuffers::Offset<void>(builder.EndTable(start));
  };
  const std::vector<flatbuffers::Offset<void>> entries = {
      entry("b", {"1"}), entry("a", {"2"}), entry("b", {"3", "4"})};
  const auto vector = builder.CreateVector(entries);
  const auto date = builder.CreateString("4");
  const flatbuffers::uoffset_t root = builder.StartTable();
  builder.AddOffset(6, vector);
  builder.AddOffset(4, date);
  builder.Finish(flatbuffers::Offset<void>(builder.EndTable(root)));

  HeartbeatLog log;
  std::vector<std::string> order;
  ASSERT_TRUE(DecodeHeartbeatLog(builder.GetBufferPointer(), builder.GetSize(),
                                 &log, &order));
  EXPECT_THAT(order, ElementsAre("b", "a"));
  EXPECT_THAT(log.heartbeats["b"], ElementsAre("1", "3", "4"));
  EXPECT_THAT(log.heartbeats["a"], ElementsAre("2"));
}

TEST(HeartbeatLogTest, DamagedBuffersAreRefusedWithoutWriting) {
  HeartbeatLog log;
  log.last_logged_date = "kept";
  const std::vector<uint8_t> valid = EncodeHeartbeatLog(log);

  std::vector<std::vector<uint8_t>> damaged = {
      {},
      Bytes({4, 0, 0, 0}),                          // only a root offset
      Bytes({0, 0, 0, 0, 0, 0, 0, 0}),              // root offset zero
      Bytes({0xFC, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}),  // root outside the buffer
      std::vector<uint8_t>(valid.begin(), valid.end() - 4),  // no terminator
  };
  std::vector<uint8_t> unterminated = valid;
  unterminated[unterminated.size() - 4] = 'x';  // the date's terminator
  damaged.push_back(unterminated);
  std::mt19937 random(7);
  for (int i = 0; i < 50; ++i) {
    std::vector<uint8_t> noise(1 + random() % 200);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    damaged.push_back(noise);
  }
  for (const std::vector<uint8_t>& bytes : damaged) {
    HeartbeatLog read = log;
    EXPECT_FALSE(Decode(bytes, &read)) << bytes.size() << " bytes";
    EXPECT_EQ(read, log);
  }
}

TEST(HeartbeatLogTest, UnalignedInputIsReadSafely) {
  HeartbeatLog log;
  log.heartbeats["agent"] = {"2024-05-06"};
  const std::vector<uint8_t> bytes = EncodeHeartbeatLog(log);
  std::vector<uint8_t> shifted(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
  HeartbeatLog read;
  ASSERT_TRUE(DecodeHeartbeatLog(shifted.data() + 1, bytes.size(), &read));
  EXPECT_EQ(read, log);
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
