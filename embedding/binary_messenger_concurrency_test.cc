// Replies answered from other threads, also while the engine shuts down on
// the main thread: the messenger lock and availability test keep the answer
// from racing with shutdown.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "embedding/binary_messenger.h"
#include "embedding/engine_project.h"
#include "embedding/flutter_engine.h"
#include "gtest/gtest.h"
#include "standin/engine/standin_control.h"
#include "standin/engine/standin_testing.h"

namespace flutter {
namespace {

using standin::test::Bytes;
using standin::test::CallCounts;
using standin::test::Deliver;
using standin::test::ReplyTo;

// Makes an engine whose "kept" handler stores each reply in |replies|.
std::unique_ptr<FlutterEngine> EngineKeepingReplies(
    const standin::test::TemporaryProject& project,
    std::vector<ByteReply>& replies) {
  auto engine =
      std::make_unique<FlutterEngine>(EngineProject(project.base_directory()));
  // The handler holds |replies| by reference, so the vector must outlive every delivery to this
  // engine.
  engine->Messenger()->SetHandler(
      "kept", [&replies](const uint8_t*, size_t, const ByteReply& reply) {
        replies.push_back(reply);
      });
  return engine;
}

TEST(BinaryMessengerConcurrencyTest, ReplyFromAnotherThreadArrives) {
  standin::test::TemporaryProject project;
  std::vector<ByteReply> replies;
  auto engine = EngineKeepingReplies(project, replies);
  FlutterDesktopEngineRef handle = StandinLastCreatedEngine();
  uint64_t ticket = Deliver(handle, "kept", {1});
  ASSERT_EQ(replies.size(), 1u);

  // The thread gets its own copy of the reply; the one left in |replies| shares the same single
  // answer.
  std::thread answering([reply = replies[0]] {
    const uint8_t answer[] = {42};
    reply(answer, 1);
  });
  // Joining first ensures the answer has been given before it is looked up.
  answering.join();
  EXPECT_EQ(ReplyTo(handle, ticket), Bytes({42}));
}

TEST(BinaryMessengerConcurrencyTest, ReplyRacingShutdownIsAnsweredOrIgnored) {
  constexpr int kRounds = 50;
  // One time limit for all rounds together, tested at the start of each.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  standin::test::TemporaryProject project;
  // Taken before any engine of this test exists, as the level each round must return to.
  const int32_t live_before = StandinGetLiveMessengerCount();
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::vector<ByteReply> replies;
    auto engine = EngineKeepingReplies(project, replies);
    Deliver(StandinLastCreatedEngine(), "kept", {1});
    ASSERT_EQ(replies.size(), 1u);
    // Counted after delivery, so the differences below cover only the answer and the shutdown.
    const StandinCallCounts before = CallCounts();

    std::atomic<bool> go{false};
    // Moves the reply into the thread, which spins until |go| is set. |go| is captured by
    // reference and stays alive because the thread is joined within the round.
    std::thread answering([reply = std::move(replies[0]), &go]() mutable {
      while (!go) std::this_thread::yield();
      const uint8_t answer[] = {7};
      reply(answer, 1);
      reply = nullptr;  // drops this thread's messenger reference
    });
    // Leaves the thread as the sole holder of the reply, so the main thread keeps no messenger
    // reference through it.
    replies.clear();
    // Released just before the engine is destroyed, so that answering and shutdown overlap; either
    // may win.
    go = true;
    engine.reset();
    answering.join();

    const StandinCallCounts after = CallCounts();
    // One response if the answer got in before shutdown, zero if the messenger was already
    // unavailable.
    EXPECT_LE(after.responses - before.responses, 1u);
    // Whichever side wins, the engine must not see a response handle misused.
    EXPECT_EQ(after.response_misuses, before.response_misuses);
    // The engine is gone and the joined thread has dropped its reply, so this round's messenger
    // must be freed.
    EXPECT_EQ(StandinGetLiveMessengerCount(), live_before);
  }
}

}  // namespace
}  // namespace flutter
