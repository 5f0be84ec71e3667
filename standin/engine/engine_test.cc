// The stand-in engine through its C interface, as the host and tests rely on
// it: creation checks, registrars, frames, message delivery both ways, and
// shutdown.

#include <cstring>
#include <string>
#include <vector>

#include "engine_api/flutter_windows_api.h"
#include "gtest/gtest.h"
#include "standin/engine/standin_control.h"
#include "standin/engine/standin_testing.h"

namespace {

using standin::test::Bytes;
using standin::test::CallCounts;
using standin::test::Deliver;
using standin::test::ReplyTo;

// Gives each test its own temporary project, whose assets directory must exist for an engine to be
// created. Engines are raw handles: a test ends its engine itself, directly or through the view
// controller that took it over.
class StandinEngineTest : public ::testing::Test {
 protected:
  FlutterDesktopEngineRef CreateEngine(const std::wstring& assets_path,
                                       std::vector<const char*> arguments) {
    FlutterDesktopEngineProperties properties = {};
    // The record borrows pointers into the parameters, which live until this function returns.
    // That is long enough, since the engine copies the record's strings and arguments into its
    // Launch.
    properties.assets_path = assets_path.c_str();
    properties.icu_data_path = L"icudtl.dat";
    properties.aot_library_path = L"app.so";
    properties.entry_point = "";
    properties.entry_point_argc = static_cast<int32_t>(arguments.size());
    properties.entry_point_argv =
        arguments.empty() ? nullptr : arguments.data();
    return FlutterDesktopEngineCreate(&properties);
  }
  FlutterDesktopEngineRef CreateEngine() {
    return CreateEngine(project_.assets_path(), {});
  }

  standin::test::TemporaryProject project_;
};

// Records every message the host's callback receives and answers it with
// the reversed bytes.
struct EchoChannel {
  // Static, since the C interface takes a plain function pointer; the object comes back through
  // |user_data| and must outlive its registration. The response is sent before the callback
  // returns, which uses up the message's response handle.
  static void OnMessage(FlutterDesktopMessengerRef messenger,
                        const FlutterDesktopMessage* message, void* user_data) {
    auto* channel = static_cast<EchoChannel*>(user_data);
    channel->channels.push_back(message->channel);
    Bytes bytes(message->message, message->message + message->message_size);
    channel->messages.push_back(bytes);
    // Reversal makes the answer differ from the request: {1, 2, 3} gives {3, 2, 1}.
    Bytes reversed(bytes.rbegin(), bytes.rend());
    FlutterDesktopMessengerSendResponse(messenger, message->response_handle,
                                        reversed.data(), reversed.size());
  }
  std::vector<std::string> channels;
  std::vector<Bytes> messages;
};

// |engine|'s messenger, with |echo| answering on "echo".
FlutterDesktopMessengerRef ListenWithEcho(FlutterDesktopEngineRef engine,
                                          EchoChannel* echo) {
  // No reference is added here, so the result is usable while the engine lives. |echo| must stay
  // alive until the callback is removed or the engine is destroyed.
  FlutterDesktopMessengerRef messenger =
      FlutterDesktopEngineGetMessenger(engine);
  FlutterDesktopMessengerSetCallback(messenger, "echo", &EchoChannel::OnMessage,
                                     echo);
  return messenger;
}

// A host callback that keeps the message's response handle unanswered.
const FlutterDesktopMessageResponseHandle* g_kept_handle = nullptr;
// Returning without a response leaves the request open. The single global slot holds the latest
// handle, so a later message on the channel would overwrite it.
void KeepResponseHandle(FlutterDesktopMessengerRef,
                        const FlutterDesktopMessage* message, void*) {
  g_kept_handle = message->response_handle;
}

TEST_F(StandinEngineTest, CreationFailsWithoutAssetsDirectory) {
  EXPECT_EQ(CreateEngine(project_.base_directory() + L"\\missing", {}),
            nullptr);
  EXPECT_EQ(FlutterDesktopEngineCreate(nullptr), nullptr);

  FlutterDesktopEngineRef engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(StandinLastCreatedEngine(), engine);
  EXPECT_TRUE(FlutterDesktopEngineDestroy(engine));
  // Holds while no other engine is alive in the process: an engine left over from an earlier test
  // would be returned here instead of null.
  EXPECT_EQ(StandinLastCreatedEngine(), nullptr);
}

TEST_F(StandinEngineTest, ProcessWideCalls) {
  // The counters are process-wide and earlier tests may have raised them, so the test compares a
  // difference and not an absolute count.
  const StandinCallCounts before = CallCounts();
  FlutterDesktopResyncOutputStreams();
  EXPECT_EQ(CallCounts().output_stream_resyncs - before.output_stream_resyncs,
            1u);
  EXPECT_GT(FlutterDesktopGetDpiForMonitor(nullptr), 0u);
}

TEST_F(StandinEngineTest, RecordsWhatItWasLaunchedWith) {
  FlutterDesktopEngineRef engine =
      CreateEngine(project_.assets_path(), {"one", "two words", ""});
  ASSERT_NE(engine, nullptr);
  StandinLaunch launch;
  StandinGetLaunch(engine, &launch);
  EXPECT_EQ(launch.assets_path, project_.assets_path());
  EXPECT_EQ(std::wstring(launch.icu_data_path), L"icudtl.dat");
  ASSERT_NE(launch.entry_point, nullptr);
  EXPECT_STREQ(launch.entry_point, "");
  EXPECT_EQ(launch.argument_count, 3);
  EXPECT_FALSE(launch.argument_array_was_null);
  EXPECT_STREQ(StandinGetArgument(engine, 1), "two words");
  EXPECT_STREQ(StandinGetArgument(engine, 2), "");
  EXPECT_EQ(StandinGetArgument(engine, 3), nullptr);
  FlutterDesktopEngineDestroy(engine);
}

TEST_F(StandinEngineTest, HandsOutOneRegistrarPerPluginName) {
  FlutterDesktopEngineRef engine = CreateEngine();
  FlutterDesktopPluginRegistrarRef first =
      FlutterDesktopEngineGetPluginRegistrar(engine, "FirstPlugin");
  FlutterDesktopPluginRegistrarRef second =
      FlutterDesktopEngineGetPluginRegistrar(engine, "SecondPlugin");
  EXPECT_NE(first, nullptr);
  EXPECT_NE(first, second);
  // Asking again by the same name returns the same handle, yet the request is recorded again,
  // which is why three requests stand against two registrars below.
  EXPECT_EQ(FlutterDesktopEngineGetPluginRegistrar(engine, "FirstPlugin"),
            first);
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetMessenger(first),
            FlutterDesktopEngineGetMessenger(engine));
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetView(first), nullptr);  // no view

  ASSERT_EQ(StandinGetRegistrarRequestCount(engine), 3u);
  EXPECT_STREQ(StandinGetRegistrarRequest(engine, 0), "FirstPlugin");
  EXPECT_STREQ(StandinGetRegistrarRequest(engine, 1), "SecondPlugin");
  EXPECT_STREQ(StandinGetRegistrarRequest(engine, 2), "FirstPlugin");
  FlutterDesktopEngineDestroy(engine);
}

TEST_F(StandinEngineTest, ProducesFramesOnTheMainThreadAndFiresNextFrameOnce) {
  FlutterDesktopEngineRef engine = CreateEngine();
  int next_frames = 0;
  // Set before the view controller exists, since creating the controller queues the first frame.
  // The lambda captures nothing, so it converts to the C function pointer, and the counter travels
  // as |user_data|.
  FlutterDesktopEngineSetNextFrameCallback(
      engine, [](void* count) { ++*static_cast<int*>(count); }, &next_frames);
  FlutterDesktopViewControllerRef controller =
      FlutterDesktopViewControllerCreate(320, 200, engine);
  ASSERT_NE(controller, nullptr);
  FlutterDesktopViewRef view = FlutterDesktopViewControllerGetView(controller);
  EXPECT_NE(FlutterDesktopViewGetHWND(view), nullptr);
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetView(
                FlutterDesktopEngineGetPluginRegistrar(engine, "Plugin")),
            view);

  EXPECT_EQ(StandinGetFrameCount(engine), 0);  // not before the loop runs
  StandinRunPendingTasks();
  EXPECT_EQ(StandinGetFrameCount(engine), 1);
  EXPECT_EQ(next_frames, 1);

  // A second frame is produced, but the first one used up the callback, which would have to be set
  // again to run; |next_frames| stays 1.
  FlutterDesktopViewControllerForceRedraw(controller);
  StandinRunPendingTasks();
  EXPECT_EQ(StandinGetFrameCount(engine), 2);
  EXPECT_EQ(next_frames, 1);

  // A frame queued just before destruction finds the engine gone.
  FlutterDesktopViewControllerForceRedraw(controller);
  // This ends the engine too, so no FlutterDesktopEngineDestroy follows and the frame count can no
  // longer be asked. The queued frame holds a weak copy of the engine's self pointer, which has
  // expired when the frame runs.
  FlutterDesktopViewControllerDestroy(controller);
  StandinRunPendingTasks();
  EXPECT_EQ(next_frames, 1);
}

TEST_F(StandinEngineTest, ViewControllerCreationTakesOverTheEngine) {
  // A null engine gives no controller. With a real one, ownership moves at creation, so the engine
  // handle is then ended through the controller.
  EXPECT_EQ(FlutterDesktopViewControllerCreate(100, 100, nullptr), nullptr);
  FlutterDesktopEngineRef engine = CreateEngine();
  FlutterDesktopViewControllerRef controller =
      FlutterDesktopViewControllerCreate(100, 100, engine);
  // The engine now ends with its view controller, not on its own.
  EXPECT_FALSE(FlutterDesktopEngineDestroy(engine));
  FlutterDesktopViewControllerDestroy(controller);
}

TEST_F(StandinEngineTest, DeliversToHostCallbacksAndCapturesReplies) {
  FlutterDesktopEngineRef engine = CreateEngine();
  EchoChannel echo;
  FlutterDesktopMessengerRef messenger = ListenWithEcho(engine, &echo);
  EXPECT_TRUE(StandinHasMessageCallback(engine, "echo"));

  const uint8_t message[] = {1, 2, 3};
  // Returns a ticket at once and leaves the message queued. The Deliver helper would also run the
  // delivery, and the pending state checked next could not be seen.
  uint64_t ticket = StandinDeliverMessage(engine, "echo", message, 3);
  const uint8_t* reply = nullptr;
  size_t reply_size = 0;
  EXPECT_EQ(StandinGetReply(engine, ticket, &reply, &reply_size),
            kStandinReplyPending);
  EXPECT_TRUE(echo.messages.empty());  // delivery waits for the main thread

  StandinRunPendingTasks();
  ASSERT_EQ(echo.messages.size(), 1u);
  EXPECT_EQ(echo.channels[0], "echo");
  EXPECT_EQ(echo.messages[0], Bytes({1, 2, 3}));
  EXPECT_EQ(ReplyTo(engine, ticket), Bytes({3, 2, 1}));

  // Nobody listens on "other": the UI side gets an empty reply.
  EXPECT_EQ(ReplyTo(engine, Deliver(engine, "other", {9})), Bytes());

  // A null callback unregisters the channel. The next message is then answered empty, as on a
  // channel nobody listens on, and |echo| stays at one message because its callback did not run.
  FlutterDesktopMessengerSetCallback(messenger, "echo", nullptr, nullptr);
  EXPECT_FALSE(StandinHasMessageCallback(engine, "echo"));
  EXPECT_EQ(ReplyTo(engine, Deliver(engine, "echo", {7})), Bytes());
  EXPECT_EQ(echo.messages.size(), 1u);
  FlutterDesktopEngineDestroy(engine);
}

TEST_F(StandinEngineTest, CountsResponsesThroughUsedOrUnknownHandles) {
  FlutterDesktopEngineRef engine = CreateEngine();
  FlutterDesktopMessengerRef messenger =
      FlutterDesktopEngineGetMessenger(engine);
  FlutterDesktopMessengerSetCallback(messenger, "keep", &KeepResponseHandle,
                                     nullptr);
  uint64_t ticket = Deliver(engine, "keep", {1});
  // nullopt means still unanswered, unlike the empty Bytes() that a channel without a listener
  // yields.
  EXPECT_EQ(ReplyTo(engine, ticket), std::nullopt);

  const StandinCallCounts before = CallCounts();
  const uint8_t reply[] = {5};
  // The first response uses up the handle and becomes the reply. The second repeats that handle
  // and the third passes null; both are counted as misuses, which gives 1 response and 2 misuses.
  FlutterDesktopMessengerSendResponse(messenger, g_kept_handle, reply, 1);
  FlutterDesktopMessengerSendResponse(messenger, g_kept_handle, reply, 1);
  FlutterDesktopMessengerSendResponse(messenger, nullptr, reply, 1);
  EXPECT_EQ(ReplyTo(engine, ticket), Bytes({5}));
  EXPECT_EQ(CallCounts().responses - before.responses, 1u);
  EXPECT_EQ(CallCounts().response_misuses - before.response_misuses, 2u);
  FlutterDesktopEngineDestroy(engine);
}

// A released message is forgotten whatever its state: answered, waiting for
// delivery, or delivered and still open.
TEST_F(StandinEngineTest, ReleasedMessagesAreForgotten) {
  FlutterDesktopEngineRef engine = CreateEngine();
  EchoChannel echo;
  FlutterDesktopMessengerRef messenger = ListenWithEcho(engine, &echo);
  const uint8_t* reply = nullptr;
  size_t reply_size = 0;

  // This exchange leaves one message in |echo| and the delivery of {3} a second, which makes the 2
  // expected further down.
  EXPECT_EQ(standin::test::Exchange(engine, "echo", {1, 2}), Bytes({2, 1}));
  const uint64_t answered = Deliver(engine, "echo", {3});
  StandinReleaseMessage(engine, answered);
  EXPECT_EQ(StandinGetReply(engine, answered, &reply, &reply_size),
            kStandinReplyNone);

  const uint8_t message[] = {4};
  const uint64_t undelivered =
      StandinDeliverMessage(engine, "echo", message, 1);
  // Released before the main thread has run the delivery, so running the pending tasks does not
  // call the callback.
  StandinReleaseMessage(engine, undelivered);
  StandinRunPendingTasks();
  EXPECT_EQ(echo.messages.size(), 2u);  // the released one never arrived

  FlutterDesktopMessengerSetCallback(messenger, "keep", &KeepResponseHandle,
                                     nullptr);
  const uint64_t open = Deliver(engine, "keep", {5});
  // The host still has the handle of a message that is now forgotten. Answering through it counts
  // as a misuse and does not bring the ticket back; |message| merely supplies a byte to send.
  StandinReleaseMessage(engine, open);
  const StandinCallCounts before = CallCounts();
  FlutterDesktopMessengerSendResponse(messenger, g_kept_handle, message, 1);
  EXPECT_EQ(CallCounts().response_misuses - before.response_misuses, 1u);
  EXPECT_EQ(StandinGetReply(engine, open, &reply, &reply_size),
            kStandinReplyNone);
  FlutterDesktopEngineDestroy(engine);
}

TEST_F(StandinEngineTest, RecordsHostMessagesAndAnswersThemOnTheMainThread) {
  FlutterDesktopEngineRef engine = CreateEngine();
  FlutterDesktopMessengerRef messenger =
      FlutterDesktopEngineGetMessenger(engine);
  const uint8_t message[] = {4, 2};
  EXPECT_TRUE(FlutterDesktopMessengerSend(messenger, "plain", message, 2));

  // Static, so that the lambda can reach it without a capture, which a plain function pointer does
  // not allow. It would keep its contents if the test ran again in the same process, hence the
  // clear.
  static std::vector<Bytes> replies;
  replies.clear();
  FlutterDesktopBinaryReply collect = [](const uint8_t* reply, size_t size,
                                         void*) {
    replies.emplace_back(reply, reply + size);
  };
  EXPECT_TRUE(FlutterDesktopMessengerSendWithReply(messenger, "ask", message, 2,
                                                   collect, nullptr));
  // While refusal is on, the send returns false and leaves no record. The recorded indexes are
  // therefore 0 for "plain", 1 for "ask" and 2 for "open".
  StandinRefuseSendsWithReply(engine, true);
  EXPECT_FALSE(FlutterDesktopMessengerSendWithReply(
      messenger, "refused", message, 2, collect, nullptr));
  StandinRefuseSendsWithReply(engine, false);
  EXPECT_TRUE(FlutterDesktopMessengerSendWithReply(messenger, "open", nullptr,
                                                   0, collect, nullptr));

  ASSERT_EQ(StandinGetHostMessageCount(engine), 3u);
  auto plain = standin::test::HostMessageAt(engine, 0);
  EXPECT_EQ(plain->channel, "plain");
  EXPECT_EQ(plain->message, Bytes({4, 2}));
  EXPECT_FALSE(plain->expects_reply);
  EXPECT_EQ(standin::test::HostMessageAt(engine, 1)->channel, "ask");
  StandinHostMessage open;
  ASSERT_TRUE(StandinGetHostMessage(engine, 2, &open));
  EXPECT_EQ(open.message, nullptr);

  const uint8_t answer[] = {8};
  EXPECT_FALSE(StandinAnswerHostMessage(engine, 0, answer, 1));  // no reply
  EXPECT_TRUE(StandinAnswerHostMessage(engine, 1, answer, 1));
  EXPECT_FALSE(StandinAnswerHostMessage(engine, 1, answer, 1));  // answered
  // The accepted answer is only queued: the host's reply callback runs with the main thread's
  // pending tasks, not inside StandinAnswerHostMessage.
  EXPECT_TRUE(replies.empty());
  StandinRunPendingTasks();
  EXPECT_EQ(replies, std::vector<Bytes>({{8}}));

  // The request still open at shutdown is answered empty then.
  FlutterDesktopEngineDestroy(engine);
  // The empty answer arrives during the destroy call itself, with no pending tasks run in between.
  EXPECT_EQ(replies, std::vector<Bytes>({{8}, {}}));
}

TEST_F(StandinEngineTest, ShutdownEndsRegistrarsThenLeavesMessengerUnusable) {
  const int32_t live_before = StandinGetLiveMessengerCount();
  FlutterDesktopEngineRef engine = CreateEngine();
  FlutterDesktopMessengerRef messenger =
      FlutterDesktopEngineGetMessenger(engine);
  static std::vector<FlutterDesktopPluginRegistrarRef> destroyed;
  static bool available_in_handler;
  destroyed.clear();
  FlutterDesktopPluginRegistrarRef registrar =
      FlutterDesktopEngineGetPluginRegistrar(engine, "Plugin");
  FlutterDesktopPluginRegistrarSetDestructionHandler(
      registrar, [](FlutterDesktopPluginRegistrarRef ended) {
        // Shutdown runs this handler before it detaches the messenger, so the messenger is
        // available here although it no longer is once StandinShutDownEngine returns.
        destroyed.push_back(ended);
        available_in_handler = FlutterDesktopMessengerIsAvailable(
            FlutterDesktopPluginRegistrarGetMessenger(ended));
      });
  // The engine's own reference goes with the engine. This second one keeps the messenger valid for
  // the checks after shutdown and destruction, and the release at the end must match it.
  FlutterDesktopMessengerAddRef(messenger);
  EXPECT_TRUE(FlutterDesktopMessengerIsAvailable(messenger));

  StandinShutDownEngine(engine);
  EXPECT_TRUE(StandinIsEngineShutDown(engine));
  EXPECT_EQ(destroyed,
            std::vector<FlutterDesktopPluginRegistrarRef>({registrar}));
  EXPECT_TRUE(available_in_handler);
  EXPECT_FALSE(FlutterDesktopMessengerIsAvailable(messenger));
  EXPECT_FALSE(FlutterDesktopMessengerSend(messenger, "late", nullptr, 0));

  FlutterDesktopEngineDestroy(engine);
  EXPECT_EQ(destroyed.size(), 1u);  // once, not again at destruction
  EXPECT_EQ(StandinGetLiveMessengerCount(), live_before + 1);  // our reference
  FlutterDesktopMessengerRelease(messenger);
  EXPECT_EQ(StandinGetLiveMessengerCount(), live_before);
}

TEST_F(StandinEngineTest, KeepsRegisteredTextureRecords) {
  FlutterDesktopEngineRef engine = CreateEngine();
  FlutterDesktopTextureRegistrarRef textures =
      FlutterDesktopRegistrarGetTextureRegistrar(
          FlutterDesktopEngineGetPluginRegistrar(engine, "Plugin"));
  FlutterDesktopTextureInfo info;
  // The memcmp below compares raw bytes, including padding and members left unset, so the whole
  // record is zeroed before its fields are filled in.
  std::memset(&info, 0, sizeof(info));
  info.type = kFlutterDesktopPixelBufferTexture;
  info.pixel_buffer_config.user_data = &info;
  int64_t id =
      FlutterDesktopTextureRegistrarRegisterExternalTexture(textures, &info);
  EXPECT_GT(id, 0);
  FlutterDesktopTextureInfo kept;
  ASSERT_TRUE(StandinGetTexture(textures, id, &kept));
  EXPECT_EQ(std::memcmp(&kept, &info, sizeof(info)), 0);
  EXPECT_TRUE(FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
      textures, id));
  info.type = 7;
  EXPECT_EQ(
      FlutterDesktopTextureRegistrarRegisterExternalTexture(textures, &info),
      -1);

  // The queued callback gets this local's address, so the pending tasks must run before the test
  // returns. The texture record goes at once: looking it up fails before the callback has run.
  int unregistered = 0;
  FlutterDesktopTextureRegistrarUnregisterExternalTexture(
      textures, id, [](void* count) { ++*static_cast<int*>(count); },
      &unregistered);
  EXPECT_FALSE(StandinGetTexture(textures, id, &kept));
  EXPECT_EQ(unregistered, 0);  // runs on the main thread, later
  StandinRunPendingTasks();
  EXPECT_EQ(unregistered, 1);
  FlutterDesktopEngineDestroy(engine);
}

}  // namespace
