// The six channels' binding against the stand-in engine: request bytes
// written out by hand go in as the UI side sends them; the exact reply bytes
// come back, for recording interface objects that stand for the plugin.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_plugin/firebase_app_host_api.h"
#include "core_plugin/firebase_core_host_api.h"
#include "core_plugin/testing/channel_harness.h"

namespace firebase_core_windows {
namespace {

using test::Bytes;
using test::ErrorReply;
using test::Join;
using test::kNull;
using test::kNullSuccessReply;
using test::ListHeader;
using test::Text;

// Records each call and answers with whatever the test put in |answer|
// (nothing answered when it is empty).
class RecordingCoreApi : public FirebaseCoreHostApi {
 public:
  // The call and its options are recorded before any answer, so a call that goes on to throw or
  // report an error still shows up in calls. throw_text wins over error, and error over response;
  // result runs at most once, and before this method returns.
  void initializeApp(
      const std::string& app_name, const PigeonFirebaseOptions& request,
      std::function<void(ErrorOr<PigeonInitializeResponse>)> result) override {
    calls.push_back("initializeApp " + app_name);
    last_request = request;
    // Thrown before result is touched, so the failure's text is the one thing left to answer the
    // request with.
    if (throw_text) throw std::runtime_error(*throw_text);
    if (error) {
      result(*error);
    } else {
      result(response);
    }
  }
  // With error unset this answers core_list, which is empty until a test fills it. throw_text has
  // no effect here.
  void initializeCore(
      std::function<void(ErrorOr<flutter::ValueList>)> result) override {
    calls.push_back("initializeCore");
    if (error) {
      result(*error);
    } else {
      result(core_list);
    }
  }
  // Always the same success, whatever error and throw_text hold. The "r" is the first field of the
  // record, so it is the first string in the reply bytes.
  void optionsFromResource(
      std::function<void(ErrorOr<PigeonFirebaseOptions>)> result) override {
    calls.push_back("optionsFromResource");
    result(PigeonFirebaseOptions("r", "", "", ""));
  }

  // One entry per operation that started, in call order; an empty list therefore proves that the
  // binding stopped a request before reaching the interface.
  std::vector<std::string> calls;
  PigeonFirebaseOptions last_request;
  PigeonInitializeResponse response;
  flutter::ValueList core_list;
  // Turns the answers of initializeApp and initializeCore into failures while it is set.
  std::optional<FlutterError> error;
  // Makes initializeApp throw a std::runtime_error with this text instead of answering.
  std::optional<std::string> throw_text;
};

// Writes each call as one string of operation, app name and, for the two setters, "on" or "off",
// so a single vector comparison checks order and arguments together. An empty error is the success
// answer of these operations, which have no value to return.
class RecordingAppApi : public FirebaseAppHostApi {
 public:
  void setAutomaticDataCollectionEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError>)> result) override {
    calls.push_back("data " + app_name + (enabled ? " on" : " off"));
    result(error);
  }
  void setAutomaticResourceManagementEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError>)> result) override {
    calls.push_back("resource " + app_name + (enabled ? " on" : " off"));
    result(error);
  }
  void Delete(
      const std::string& app_name,
      std::function<void(std::optional<FlutterError>)> result) override {
    calls.push_back("delete " + app_name);
    result(error);
  }

  std::vector<std::string> calls;
  std::optional<FlutterError> error;
};

// The options record {api_key "k", rest empty/absent} under tag 128.
const Bytes kOptionsRecord = {0x80, 0x0C, 0x0E, 0x07, 0x01, 'k',  0x07, 0x00,
                              0x07, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Each test gets a fresh fixture, so both recorders start with no calls. The constructor body runs
// once harness_, core_ and app_ all exist; the binding is given plain pointers to the two
// recorders, which must stay alive for as long as requests are sent.
class HostApiBindingTest : public ::testing::Test {
 protected:
  HostApiBindingTest() : harness_("HostApiBindingTest") {
    FirebaseCoreHostApi::BindChannels(harness_.registrar()->Messenger(),
                                      &core_);
    FirebaseAppHostApi::BindChannels(harness_.registrar()->Messenger(), &app_);
  }

  // An empty optional never equals a Bytes value, so comparing the result with expected bytes also
  // fails when no reply came. That differs from a reply of zero bytes, which equals Bytes().
  std::optional<Bytes> Request(const char* channel, const Bytes& request) {
    return harness_.Request(channel, request);
  }

  test::ChannelHarness harness_;
  RecordingCoreApi core_;
  RecordingAppApi app_;
};

// Requests the binding refuses before any operation runs.
TEST_F(HostApiBindingTest, RefusedRequestsGetTheErrorEnvelope) {
  struct Case {
    const char* channel;
    Bytes request;
    std::string reply_text;
  };
  // The text shows which step stopped the request. A null argument is named ("enabled_arg
  // unexpectedly null."), while a list that is too short fails on the subscript: {"a"} has no
  // position 1 for initializeApp. A value of the wrong kind, such as the int32 5 written 0x03 0x05
  // 0x00 0x00 0x00 in place of the name, fails on the variant. A record of the wrong type, tag
  // 0x81 where 0x80 belongs, gets past the variant and fails on the any_cast.
  const std::vector<Case> cases = {
      {kInitializeAppChannel, Join({ListHeader(2), kNull, kOptionsRecord}),
       "app_name_arg unexpectedly null."},
      {kInitializeAppChannel, Join({ListHeader(2), Text("a"), kNull}),
       "initialize_app_request_arg unexpectedly null."},
      {kInitializeAppChannel, Join({ListHeader(1), Text("a")}),
       "invalid vector subscript"},
      {kInitializeAppChannel, Join({ListHeader(0)}),
       "invalid vector subscript"},
      {kInitializeAppChannel, Join({ListHeader(2), Text("a"), Text("b")}),
       "bad variant access"},
      {kInitializeAppChannel,
       Join({ListHeader(2), Text("a"), {0x81, 0x0C, 0x00}}), "Bad any_cast"},
      {kInitializeAppChannel,
       Join({ListHeader(2), {0x03, 0x05, 0x00, 0x00, 0x00}, kOptionsRecord}),
       "bad variant access"},
      {kInitializeAppChannel, kNull, "bad variant access"},
      {kInitializeAppChannel, Text("a"), "bad variant access"},
      {kSetAutomaticDataCollectionEnabledChannel,
       Join({ListHeader(2), Text("a"), kNull}),
       "enabled_arg unexpectedly null."},
      {kSetAutomaticDataCollectionEnabledChannel,
       Join({ListHeader(2), Text("a"), {0x03, 0x01, 0x00, 0x00, 0x00}}),
       "bad variant access"},
      {kSetAutomaticDataCollectionEnabledChannel,
       Join({ListHeader(2), kNull, {0x01}}), "app_name_arg unexpectedly null."},
      {kSetAutomaticResourceManagementEnabledChannel,
       Join({ListHeader(1), Text("a")}), "invalid vector subscript"},
      {kSetAutomaticResourceManagementEnabledChannel,
       Join({ListHeader(2), Text("a"), kNull}),
       "enabled_arg unexpectedly null."},
      {kDeleteChannel, kNull, "bad variant access"},
      {kDeleteChannel, Join({ListHeader(0)}), "invalid vector subscript"},
      {kDeleteChannel, Join({ListHeader(1), kNull}),
       "app_name_arg unexpectedly null."},
      {kDeleteChannel, Join({ListHeader(1), {0x01}}), "bad variant access"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " -> " + c.reply_text);
    EXPECT_EQ(Request(c.channel, c.request), ErrorReply(c.reply_text));
  }
  // The recorders note a call before doing anything else, so empty lists mean that none of the
  // cases above started an operation.
  EXPECT_TRUE(core_.calls.empty());
  EXPECT_TRUE(app_.calls.empty());
}

// Follows one good request both ways: name and options arrive at the interface unchanged, and the
// response comes back inside the success envelope.
TEST_F(HostApiBindingTest, InitializeAppPassesTheArgumentsAndWrapsTheResponse) {
  core_.response.set_name("a");
  const std::optional<Bytes> reply = Request(
      kInitializeAppChannel, Join({ListHeader(2), Text("a"), kOptionsRecord}));

  EXPECT_EQ(core_.calls, std::vector<std::string>{"initializeApp a"});
  EXPECT_EQ(core_.last_request, PigeonFirebaseOptions("k", "", "", ""));
  // The outer list of one is the success envelope, and 0x81 tags the response with its four
  // fields: name, options, a null and an empty map (0x0D 0x00). The options inside a response are
  // a bare list without the 0x80 tag that they carry in the request. Their 14 fields are four
  // empty strings and ten nulls.
  const Bytes expected = Join({ListHeader(1),
                               {0x81},
                               ListHeader(4),
                               Text("a"),
                               ListHeader(14),
                               Text(""),
                               Text(""),
                               Text(""),
                               Text(""),
                               Bytes(10, 0x00),
                               kNull,
                               {0x0D, 0x00}});
  EXPECT_EQ(reply, expected);
}

// Each operation reads its own positions and leaves the rest alone: delete takes the name and
// skips the int32 7 after it, and the setter skips the "x" after its flag.
TEST_F(HostApiBindingTest, ExtraPositionsAreIgnored) {
  EXPECT_EQ(Request(kDeleteChannel,
                    Join({ListHeader(2), Text("a"), {0x03, 7, 0, 0, 0}})),
            kNullSuccessReply);
  EXPECT_EQ(Request(kSetAutomaticResourceManagementEnabledChannel,
                    Join({ListHeader(3), Text("b"), {0x02}, Text("x")})),
            kNullSuccessReply);
  // Exactly two arguments this time. It covers the true flag (0x01, recorded as "on"), next to the
  // false one (0x02, "off") above.
  EXPECT_EQ(Request(kSetAutomaticDataCollectionEnabledChannel,
                    Join({ListHeader(2), Text("c"), {0x01}})),
            kNullSuccessReply);
  EXPECT_EQ(app_.calls, (std::vector<std::string>{"delete a", "resource b off",
                                                  "data c on"}));

  core_.response.set_name("n");
  std::optional<Bytes> reply =
      Request(kInitializeAppChannel,
              Join({ListHeader(3), Text("n"), kOptionsRecord, Text("x")}));
  // Stops the test here when there is no reply, because the next check dereferences it.
  ASSERT_TRUE(reply.has_value());
  // The first three bytes are enough to tell success: a list, of one element, which is a response
  // record. An error envelope has three elements, so its second byte would be 0x03.
  EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 3),
            (Bytes{0x0C, 0x01, 0x81}));
}

// initializeCore reads nothing, so any request (a null one included)
// reaches the operation; on delete a null request is the wrong kind.
TEST_F(HostApiBindingTest, NullRequestOnInitializeCoreVersusDelete) {
  // The two headers are different lists: the envelope with its one element, and inside it the
  // empty core_list.
  EXPECT_EQ(Request(kInitializeCoreChannel, kNull),
            Join({ListHeader(1), ListHeader(0)}));
  EXPECT_EQ(Request(kInitializeCoreChannel, Text("ignored")),
            Join({ListHeader(1), ListHeader(0)}));
  EXPECT_EQ(Request(kDeleteChannel, kNull), ErrorReply("bad variant access"));
  EXPECT_EQ(core_.calls,
            (std::vector<std::string>{"initializeCore", "initializeCore"}));
  EXPECT_TRUE(app_.calls.empty());
}

// The first list of one is the envelope and the second is the operation's own list, whose single
// element is a tagged response. Records have to be wrapped in a CustomValue to go into a
// ValueList.
TEST_F(HostApiBindingTest, InitializeCoreWrapsTheListAndRecords) {
  PigeonInitializeResponse response;
  response.set_name("x");
  core_.core_list = {flutter::EncodableValue(flutter::CustomValue(response))};
  EXPECT_EQ(Request(kInitializeCoreChannel, kNull), Join({ListHeader(1),
                                                          ListHeader(1),
                                                          {0x81},
                                                          ListHeader(4),
                                                          Text("x"),
                                                          ListHeader(14),
                                                          Text(""),
                                                          Text(""),
                                                          Text(""),
                                                          Text(""),
                                                          Bytes(10, 0x00),
                                                          kNull,
                                                          {0x0D, 0x00}}));
}

// Options that are the result itself do carry their tag, 0x80, unlike options held inside a
// response. The ten zero bytes are the null fields after the four strings.
TEST_F(HostApiBindingTest, OptionsFromResourceWrapsTheOptionsRecord) {
  EXPECT_EQ(Request(kOptionsFromResourceChannel, kNull),
            Join({ListHeader(1),
                  {0x80},
                  ListHeader(14),
                  Text("r"),
                  Text(""),
                  Text(""),
                  Text(""),
                  Bytes(10, 0x00)}));
}

// An error reported by an operation travels as [message, code, details].
TEST_F(HostApiBindingTest, OperationErrorsKeepMessageCodeAndDetails) {
  // Details travel as an ordinary value: the int 7 becomes type byte 0x03 and four bytes, lowest
  // first.
  core_.error = FlutterError("code", "msg", flutter::EncodableValue(7));
  const Bytes expected = Join({ListHeader(3),
                               Text("msg"),
                               Text("code"),
                               {0x03, 0x07, 0x00, 0x00, 0x00}});
  EXPECT_EQ(Request(kInitializeAppChannel,
                    Join({ListHeader(2), Text("a"), kOptionsRecord})),
            expected);
  EXPECT_EQ(Request(kInitializeCoreChannel, kNull), expected);

  // Built without details, so the third position stays in the envelope and is null.
  app_.error = FlutterError("c2", "m2");
  EXPECT_EQ(Request(kDeleteChannel, Join({ListHeader(1), Text("a")})),
            Join({ListHeader(3), Text("m2"), Text("c2"), kNull}));
}

// The operation throws without answering, so this reply can come only from the guard around the
// handler, which turns the exception's text into an error envelope.
TEST_F(HostApiBindingTest, FailureInsideAnOperationIsAnsweredWithItsText) {
  core_.throw_text = "boom";
  EXPECT_EQ(Request(kInitializeAppChannel,
                    Join({ListHeader(2), Text("a"), kOptionsRecord})),
            ErrorReply("boom"));
}

// Records nested tens of thousands deep, each holding the next as its only
// field.
Bytes DeeplyNestedRecords() {
  // Each level adds three bytes: the tag 0x80, a list, and its length 1. The closing null fills
  // the innermost field, so the data does not end short; the total is 40000 * 3 + 1 = 120001
  // bytes.
  Bytes nested;
  for (int i = 0; i < 40000; ++i)
    nested.insert(nested.end(), {0x80, 0x0C, 0x01});
  nested.push_back(0x00);
  return nested;
}

// An undecodable request never reaches the binding: one line on standard
// error and an empty reply; the channel goes on answering.
TEST_F(HostApiBindingTest, UndecodableRequestGetsAnEmptyReply) {
  // In the first request the tag 0x80 is followed by a string instead of the list of fields; the
  // second relies on depth alone being unusual, with each record's field present.
  const Bytes requests[] = {
      Join({ListHeader(2), Text("a"), {0x80, 0x07, 0x01, 'k'}}),
      Join({ListHeader(2), Text("a"), DeeplyNestedRecords()}),
  };
  for (const Bytes& request : requests) {
    SCOPED_TRACE("request of " + std::to_string(request.size()) + " bytes");
    ::testing::internal::CaptureStderr();
    // Captured around this one request, so the exact comparison below also fails if anything else
    // is printed while decoding.
    const std::optional<Bytes> reply = Request(kInitializeAppChannel, request);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A reply does arrive, with zero bytes; it is neither a missing reply nor an error envelope.
    EXPECT_EQ(reply, Bytes());
    EXPECT_EQ(err, std::string("Unable to decode message on channel ") +
                       kInitializeAppChannel + "\n");
    EXPECT_TRUE(core_.calls.empty());

    // An answer from the binding's own checks shows that the handler is still in place. The
    // request is one that gets refused on purpose: a successful one would be recorded and break
    // the empty-calls check on the next pass of the loop.
    EXPECT_EQ(Request(kInitializeAppChannel, Join({ListHeader(1), Text("a")})),
              ErrorReply("invalid vector subscript"));
  }
}

// The two interfaces are unbound one after the other, to show that a null binding clears the
// channels of its own interface and leaves the other's handlers installed.
TEST_F(HostApiBindingTest, NullBindingLeavesNoHandler) {
  const char* core_channels[] = {kInitializeAppChannel, kInitializeCoreChannel,
                                 kOptionsFromResourceChannel};
  const char* app_channels[] = {kSetAutomaticDataCollectionEnabledChannel,
                                kSetAutomaticResourceManagementEnabledChannel,
                                kDeleteChannel};
  // Checked first, so that the later absence of handlers is known to result from the null binding.
  for (const char* channel : core_channels) {
    EXPECT_TRUE(harness_.HasHandler(channel)) << channel;
  }
  FirebaseCoreHostApi::BindChannels(harness_.registrar()->Messenger(), nullptr);
  for (const char* channel : core_channels) {
    EXPECT_FALSE(harness_.HasHandler(channel)) << channel;
  }
  for (const char* channel : app_channels) {
    EXPECT_TRUE(harness_.HasHandler(channel)) << channel;
  }
  FirebaseAppHostApi::BindChannels(harness_.registrar()->Messenger(), nullptr);
  for (const char* channel : app_channels) {
    EXPECT_FALSE(harness_.HasHandler(channel)) << channel;
  }
  // Nobody answers any more: the engine gives its own empty reply.
  EXPECT_EQ(Request(kInitializeCoreChannel, kNull), Bytes());
  EXPECT_TRUE(core_.calls.empty());
}

// A second binding needs no null binding in between. The request reaches the new object alone, so
// the old handler is replaced rather than called as well.
TEST_F(HostApiBindingTest, BindingAgainReplacesTheHandlers) {
  RecordingAppApi other;
  FirebaseAppHostApi::BindChannels(harness_.registrar()->Messenger(), &other);
  EXPECT_EQ(Request(kDeleteChannel, Join({ListHeader(1), Text("z")})),
            kNullSuccessReply);
  EXPECT_TRUE(app_.calls.empty());
  EXPECT_EQ(other.calls, std::vector<std::string>{"delete z"});
}

}  // namespace
}  // namespace firebase_core_windows
