// MessageChannel over the standard codec and the stand-in engine: decoding,
// undecodable messages, reply encoding, removal and duplicate replies.
// Expected bytes are written out by hand.

#include "embedding/message_channel.h"

#include <memory>
#include <string>
#include <vector>

#include "embedding/engine_project.h"
#include "embedding/flutter_engine.h"
#include "embedding/standard_message_codec.h"
#include "gtest/gtest.h"
#include "standin/engine/standin_control.h"
#include "standin/engine/standin_testing.h"

namespace flutter {
namespace {

using standin::test::Bytes;
using standin::test::Deliver;
using standin::test::ReplyTo;

constexpr char kChannel[] = "test/channel";

// Members are built in declaration order, and the constructor depends on it: the project directory
// must exist before the engine takes its path, handle_ must be fetched once engine_ has been
// created, and channel_ needs the engine's messenger.
class MessageChannelTest : public ::testing::Test {
 protected:
  MessageChannelTest()
      : engine_(EngineProject(project_.base_directory())),
        handle_(StandinLastCreatedEngine()),
        channel_(*engine_.Messenger(), kChannel,
                 StandardMessageCodec::ForSerializer()) {}

  standin::test::TemporaryProject project_;
  FlutterEngine engine_;
  FlutterDesktopEngineRef handle_;
  MessageChannel channel_;
  std::vector<EncodableValue> received_;
  std::vector<MessageReply> kept_replies_;
};

TEST_F(MessageChannelTest, HandlerGetsTheDecodedValueAndItsAnswerIsEncoded) {
  channel_.SetHandler(
      [this](const EncodableValue& message, const MessageReply& reply) {
        received_.push_back(message);
        reply(EncodableValue(
            ValueList{EncodableValue("ok"), EncodableValue(int32_t{5})}));
      });
  // The string "abc".
  uint64_t ticket = Deliver(handle_, kChannel, {7, 3, 'a', 'b', 'c'});
  // Stops the test here if the handler did not run, since received_[0] below would otherwise read
  // past the end of an empty vector.
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], EncodableValue("abc"));
  // [ "ok", 5 ]: list of 2; string of 2; 32-bit integer 5.
  EXPECT_EQ(ReplyTo(handle_, ticket),
            Bytes({12, 2, 7, 2, 'o', 'k', 3, 5, 0, 0, 0}));
}

TEST_F(MessageChannelTest, UndecodableMessageGetsAnEmptyReplyAndOneLine) {
  channel_.SetHandler(
      [this](const EncodableValue& message, const MessageReply& reply) {
        received_.push_back(message);
        reply(EncodableValue());
      });
  struct Case {
    const char* what;
    Bytes message;
  };
  // Each pair 12, 1 opens a list of one element, so the 200,000 bytes nest 100,000 lists and end
  // before the innermost element.
  Bytes deep_lists;
  for (int depth = 0; depth < 100000; ++depth) {
    deep_lists.insert(deep_lists.end(), {12, 1});
  }
  // In the first case five elements are declared and no byte follows; in the second, 200
  // characters are declared and one follows. In the third, 255 announces a four-byte count, which
  // leaves six bytes for the elements.
  const Case cases[] = {
      {"a list declaring more elements than follow", {12, 5}},
      {"a string longer than the message", {7, 200, 'x'}},
      {"12 bytes declaring 2^32 - 1 list elements",
       {12, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
      {"lists nested 100,000 deep", deep_lists},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.what);
    ::testing::internal::CaptureStderr();
    uint64_t ticket = Deliver(handle_, kChannel, test_case.message);
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReplyTo(handle_, ticket), Bytes());
    // The whole captured text is compared, so a second line or a missing one fails the case.
    EXPECT_EQ(errors, std::string("Unable to decode message on channel ") +
                          kChannel + "\n");
  }
  // Checked once after the loop: one entry from any of the four messages would show that the
  // handler had been reached.
  EXPECT_TRUE(received_.empty());
}

TEST_F(MessageChannelTest, EmptyHandlerRemovesTheChannelsHandler) {
  channel_.SetHandler(
      [](const EncodableValue&, const MessageReply& reply) { reply(1.5); });
  EXPECT_TRUE(StandinHasMessageCallback(handle_, kChannel));
  // nullptr becomes an empty MessageHandler, which SetHandler passes on as a null handler for this
  // channel name.
  channel_.SetHandler(nullptr);
  EXPECT_FALSE(StandinHasMessageCallback(handle_, kChannel));
}

TEST_F(MessageChannelTest, SecondAnswerSendsNothingAndReportsOnce) {
  // Stores a copy of the reply and returns without answering, so the message is still open when
  // the test answers it below.
  channel_.SetHandler([this](const EncodableValue&, const MessageReply& reply) {
    kept_replies_.push_back(reply);
  });
  uint64_t ticket = Deliver(handle_, kChannel, {0});
  ASSERT_EQ(kept_replies_.size(), 1u);
  // The counts are compared as a difference, so responses sent before this point do not matter.
  const StandinCallCounts before = standin::test::CallCounts();

  ::testing::internal::CaptureStderr();
  // true is encoded as the single byte 1 and false as 2, so the expected reply of 1 shows that the
  // first answer was the one sent.
  kept_replies_[0](EncodableValue(true));
  kept_replies_[0](EncodableValue(false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Response can be set only once. Ignoring duplicate "
            "response.\n");
  EXPECT_EQ(ReplyTo(handle_, ticket), Bytes({1}));
  EXPECT_EQ(standin::test::CallCounts().responses - before.responses, 1u);
}

TEST_F(MessageChannelTest, InstalledHandlerOutlivesTheChannelObject) {
  {
    // The inner block destroys this channel before the message is delivered, so the echo can come
    // only from the closure left in the messenger.
    MessageChannel short_lived(*engine_.Messenger(), "short/lived",
                               StandardMessageCodec::ForSerializer());
    short_lived.SetHandler([](const EncodableValue& message,
                              const MessageReply& reply) { reply(message); });
  }
  // A null message decodes to the null value, echoed back as type byte 0.
  EXPECT_EQ(ReplyTo(handle_, Deliver(handle_, "short/lived", {})), Bytes({0}));
}

}  // namespace
}  // namespace flutter
