// BinaryMessengerImpl against the stand-in engine: handlers, one-shot
// replies, sends with and without reply, and replies that outlive the engine.

#include "embedding/binary_messenger_impl.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Compared with the captured standard error as a whole, so a missing newline or a second line
// fails the test as well.
constexpr char kDuplicateLine[] =
    "Error: Response can be set only once. Ignoring duplicate response.\n";

class BinaryMessengerImplTest : public ::testing::Test {
 protected:
  // The initializers depend on member order: project_ must exist before its directory is used, and
  // StandinLastCreatedEngine must run straight after engine_ is built to return that engine's
  // handle.
  BinaryMessengerImplTest()
      : engine_(std::make_unique<FlutterEngine>(
            EngineProject(project_.base_directory()))),
        handle_(StandinLastCreatedEngine()),
        messenger_(*engine_->Messenger()) {}

  // Installs a handler on |channel| that keeps each reply for later.
  void KeepRepliesOn(const std::string& channel) {
    messenger_.SetHandler(
        channel, [this](const uint8_t*, size_t, const ByteReply& reply) {
          // Stores a copy without answering, so the ticket stays open after the handler returns
          // and the test decides when, and how often, to answer.
          kept_replies_.push_back(reply);
        });
  }

  standin::test::TemporaryProject project_;
  // Declared after project_, so it is destroyed before it; kept_replies_, declared last, goes
  // before both.
  std::unique_ptr<FlutterEngine> engine_;
  FlutterDesktopEngineRef handle_;
  // Obtained from engine_, so tests stop using it once they reset the engine.
  BinaryMessenger& messenger_;
  std::vector<ByteReply> kept_replies_;
};

TEST_F(BinaryMessengerImplTest, HandlerGetsMessagesAndAnswersThroughReply) {
  std::vector<Bytes> received;
  messenger_.SetHandler("reverse", [&](const uint8_t* message, size_t size,
                                       const ByteReply& reply) {
    // Copies the bytes out, as the check on them runs after Deliver has returned.
    received.emplace_back(message, message + size);
    Bytes reversed(received.back().rbegin(), received.back().rend());
    reply(reversed.data(), reversed.size());
  });
  // The handler runs inside Deliver: its effect on received is checked on the next line without
  // running pending tasks.
  uint64_t ticket = Deliver(handle_, "reverse", {1, 2, 3});
  EXPECT_EQ(received, std::vector<Bytes>({{1, 2, 3}}));
  EXPECT_EQ(ReplyTo(handle_, ticket), Bytes({3, 2, 1}));

  // A null message arrives as null bytes; an empty answer is null and 0.
  messenger_.SetHandler("empty", [&](const uint8_t* message, size_t size,
                                     const ByteReply& reply) {
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(size, 0u);
    reply(nullptr, 0);
  });
  EXPECT_EQ(ReplyTo(handle_, Deliver(handle_, "empty", {})), Bytes());
}

TEST_F(BinaryMessengerImplTest, SecondAnswerIsRefusedWithOneLine) {
  KeepRepliesOn("kept");
  uint64_t ticket = Deliver(handle_, "kept", {1});
  ASSERT_EQ(kept_replies_.size(), 1u);
  // CallCounts takes no engine handle, so the checks compare against a snapshot and not against
  // absolute numbers.
  const StandinCallCounts before = CallCounts();

  const uint8_t first[] = {10};
  const uint8_t second[] = {20};
  ::testing::internal::CaptureStderr();
  kept_replies_[0](first, 1);
  kept_replies_[0](second, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kDuplicateLine);

  // Of the answers 10 and 20 the first stands, and the response count rises by 1, not 2.
  EXPECT_EQ(ReplyTo(handle_, ticket), Bytes({10}));
  EXPECT_EQ(CallCounts().responses - before.responses, 1u);
  // An unchanged misuse count shows that the second answer was stopped before it reached the
  // engine.
  EXPECT_EQ(CallCounts().response_misuses, before.response_misuses);
}

TEST_F(BinaryMessengerImplTest, CopiesOfOneReplyShareTheOneAnswer) {
  // Answering through two copies must never hand the engine a used response
  // handle; the second copy only reports the duplicate.
  KeepRepliesOn("kept");
  uint64_t ticket = Deliver(handle_, "kept", {1});
  // The copy answers first and the original is refused, which works only if the used state is
  // shared between copies and not stored in each one.
  ByteReply copy = kept_replies_[0];
  const StandinCallCounts before = CallCounts();

  const uint8_t answer[] = {5};
  ::testing::internal::CaptureStderr();
  copy(answer, 1);
  kept_replies_[0](answer, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kDuplicateLine);
  EXPECT_EQ(ReplyTo(handle_, ticket), Bytes({5}));
  EXPECT_EQ(CallCounts().response_misuses, before.response_misuses);
}

TEST_F(BinaryMessengerImplTest, ReplacedHandlerIsNoLongerCalled) {
  std::vector<std::string> calls;
  messenger_.SetHandler("channel",
                        [&](const uint8_t*, size_t, const ByteReply& reply) {
                          calls.push_back("old");
                          reply(nullptr, 0);
                        });
  messenger_.SetHandler("channel",
                        [&](const uint8_t*, size_t, const ByteReply& reply) {
                          calls.push_back("new");
                          reply(nullptr, 0);
                        });
  Deliver(handle_, "channel", {1});
  // The exact list also rules out both handlers running, or the new one running twice.
  EXPECT_EQ(calls, std::vector<std::string>({"new"}));
}

TEST_F(BinaryMessengerImplTest, RemovingHandlerUnregistersTheChannel) {
  int calls = 0;
  messenger_.SetHandler(
      "channel", [&](const uint8_t*, size_t, const ByteReply&) { ++calls; });
  EXPECT_TRUE(StandinHasMessageCallback(handle_, "channel"));
  // Taken after the handler is installed, so the final difference of 2 is one clear for "channel"
  // and one for "never-installed".
  const StandinCallCounts before = CallCounts();

  messenger_.SetHandler("channel", nullptr);
  EXPECT_FALSE(StandinHasMessageCallback(handle_, "channel"));
  // The UI side now gets the engine's empty reply; the handler is not called.
  EXPECT_EQ(ReplyTo(handle_, Deliver(handle_, "channel", {1})), Bytes());
  EXPECT_EQ(calls, 0);

  // Removing a handler that was never installed still tells the engine.
  messenger_.SetHandler("never-installed", nullptr);
  EXPECT_EQ(CallCounts().callbacks_cleared - before.callbacks_cleared, 2u);
}

TEST_F(BinaryMessengerImplTest, SendsWithAndWithoutReply) {
  const uint8_t message[] = {1, 2};
  messenger_.Send("plain", message, 2, nullptr);
  std::vector<Bytes> replies;
  messenger_.Send("ask", message, 2, [&](const uint8_t* reply, size_t size) {
    replies.emplace_back(reply, reply + size);
  });

  // Asserted because the lines below index messages 0 and 1, in the order they were sent.
  ASSERT_EQ(StandinGetHostMessageCount(handle_), 2u);
  auto plain = standin::test::HostMessageAt(handle_, 0);
  EXPECT_EQ(plain->channel, "plain");
  EXPECT_EQ(plain->message, Bytes({1, 2}));
  EXPECT_FALSE(plain->expects_reply);
  EXPECT_TRUE(standin::test::HostMessageAt(handle_, 1)->expects_reply);

  const uint8_t answer[] = {7, 7};
  ASSERT_TRUE(StandinAnswerHostMessage(handle_, 1, answer, 2));
  // Runs the queued tasks before replies is checked, so that the answer to message 1 has reached
  // its callback.
  StandinRunPendingTasks();
  EXPECT_EQ(replies, std::vector<Bytes>({{7, 7}}));
}

TEST_F(BinaryMessengerImplTest, RefusedSendFreesTheReplyUncalled) {
  // The lambda's captured copy raises the count above 1; it falls back to 1 only when every copy
  // of the reply has been destroyed, so a leaked reply shows up here.
  auto token = std::make_shared<int>(0);
  bool called = false;
  StandinRefuseSendsWithReply(handle_, true);
  messenger_.Send("refused", nullptr, 0,
                  [token, &called](const uint8_t*, size_t) { called = true; });
  EXPECT_EQ(token.use_count(), 1);  // the reply's copy is gone
  // Gives a wrongly queued reply the chance to run before called is checked.
  StandinRunPendingTasks();
  EXPECT_FALSE(called);
  EXPECT_EQ(StandinGetHostMessageCount(handle_), 0u);
}

TEST_F(BinaryMessengerImplTest, ReplyAfterEngineIsGoneDoesNothing) {
  // Counted while the engine is alive, so it includes this engine's messenger.
  const int32_t live_with_engine = StandinGetLiveMessengerCount();
  KeepRepliesOn("kept");
  Deliver(handle_, "kept", {1});
  // Taken before the engine is reset, so the single release expected at the end covers the reset
  // and the clearing together.
  const StandinCallCounts before = CallCounts();

  engine_.reset();  // shuts the engine down; the reply still holds on
  EXPECT_EQ(StandinGetLiveMessengerCount(), live_with_engine);
  ::testing::internal::CaptureStderr();
  const uint8_t answer[] = {1};
  kept_replies_[0](answer, 1);
  kept_replies_[0](answer, 1);
  // With the engine gone even the second call is silent: the duplicate line is not printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(CallCounts().responses, before.responses);
  EXPECT_EQ(CallCounts().response_misuses, before.response_misuses);

  kept_replies_.clear();  // the last holder releases the messenger
  EXPECT_EQ(StandinGetLiveMessengerCount(), live_with_engine - 1);
  EXPECT_EQ(CallCounts().messenger_releases - before.messenger_releases, 1u);
}

TEST_F(BinaryMessengerImplTest, ReplyAfterShutdownIsIgnoredUntilReleased) {
  KeepRepliesOn("kept");
  uint64_t ticket = Deliver(handle_, "kept", {1});
  // Unlike the previous test, engine_ itself stays, so handle_ can still be asked about the ticket
  // afterwards.
  StandinShutDownEngine(handle_);  // the engine stops; the handle lives on
  // Taken after the shutdown, so the one release counted below comes from dropping the kept reply.
  const StandinCallCounts before = CallCounts();

  const uint8_t answer[] = {1};
  kept_replies_[0](answer, 1);
  EXPECT_EQ(CallCounts().responses, before.responses);
  const uint8_t* reply = nullptr;
  size_t reply_size = 0;
  // The ticket still has no reply at all, which is different from an empty one.
  EXPECT_EQ(StandinGetReply(handle_, ticket, &reply, &reply_size),
            kStandinReplyNone);
  kept_replies_.clear();
  EXPECT_EQ(CallCounts().messenger_releases - before.messenger_releases, 1u);
}

}  // namespace
}  // namespace flutter
