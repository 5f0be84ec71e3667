/*
 * Wraps the control interface for tests, turning its borrowed pointers and status results into
 * owned C++ values. A message goes out through Deliver, which also pumps the main thread, and its
 * ticket then leads to the reply. Exchange joins these steps and releases the ticket at the end.
 */
#include "standin/engine/standin_testing.h"

#include <atomic>
#include <chrono>
#include <system_error>

namespace standin {
namespace test {
namespace {

std::filesystem::path FreshTemporaryPath() {
  static std::atomic<int> serial{0};
  // The serial keeps paths apart when two calls read the same clock value: one ends in "-0", the
  // next in "-1".
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return std::filesystem::temp_directory_path() /
         ("orvella-standin-" + std::to_string(now) + "-" +
          std::to_string(serial++));
}

}  // namespace

TemporaryProject::TemporaryProject() : root_(FreshTemporaryPath()) {
  std::filesystem::create_directories(root_ / "flutter_assets");
}

TemporaryProject::~TemporaryProject() {
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

StandinCallCounts CallCounts() {
  StandinCallCounts counts;
  StandinGetCallCounts(&counts);
  return counts;
}

uint64_t Deliver(FlutterDesktopEngineRef engine, const std::string& channel,
                 const Bytes& message) {
  uint64_t ticket = StandinDeliverMessage(
      engine, channel.c_str(), message.empty() ? nullptr : message.data(),
      message.size());
  StandinRunPendingTasks();
  return ticket;
}

std::optional<Bytes> ReplyTo(FlutterDesktopEngineRef engine, uint64_t ticket) {
  const uint8_t* reply = nullptr;
  size_t reply_size = 0;
  if (StandinGetReply(engine, ticket, &reply, &reply_size) !=
      kStandinReplyReceived) {
    return std::nullopt;
  }
  // An empty reply becomes an empty vector, distinct from nullopt.
  return Bytes(reply, reply + reply_size);
}

std::optional<Bytes> Exchange(FlutterDesktopEngineRef engine,
                              const std::string& channel,
                              const Bytes& message) {
  const uint64_t ticket = Deliver(engine, channel, message);
  // Must copy the reply before the release below frees it.
  std::optional<Bytes> reply = ReplyTo(engine, ticket);
  StandinReleaseMessage(engine, ticket);
  return reply;
}

std::optional<HostMessage> HostMessageAt(FlutterDesktopEngineRef engine,
                                         size_t index) {
  StandinHostMessage message;
  if (!StandinGetHostMessage(engine, index, &message)) return std::nullopt;
  return HostMessage{
      message.channel,
      Bytes(message.message, message.message + message.message_size),
      message.expects_reply};
}

}  // namespace test
}  // namespace standin
