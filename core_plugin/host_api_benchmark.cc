// The cost of answering a request on the plugin's channels (decode, argument
// checks, the operation against the app registry, reply encoding) next to
// the codec's own decode + encode of the same bytes in the same run.
//
// Requests: initializeApp for an app that exists already, and initializeCore
// with three live apps. The request bytes are written out by hand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_core/app.h"
#include "core_plugin/core_host_api_codec_serializer.h"
#include "core_plugin/firebase_core_plugin.h"
#include "embedding/binary_messenger.h"
#include "util/log.h"
#include "util/testing/local_app_data_override.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the byte handlers the binding installs, so requests can be handed to
// them directly, without an engine in between.
class CapturingMessenger : public flutter::BinaryMessenger {
 public:
  void Send(const std::string&, const uint8_t*, size_t,
            flutter::ByteReply) const override {}
  void SetHandler(const std::string& channel,
                  flutter::ByteHandler handler) override {
    handlers_[channel] = std::move(handler);
  }

  // Runs |request| through the channel's handler; the reply's bytes go to
  // |*reply| when it is given.
  void Answer(const std::string& channel, const Bytes& request,
              Bytes* reply = nullptr) {
    handlers_.at(channel)(request.data(), request.size(),
                          [reply](const uint8_t* bytes, size_t size) {
                            if (reply) reply->assign(bytes, bytes + size);
                          });
  }

 private:
  std::map<std::string, flutter::ByteHandler> handlers_;
};

// ["a", options{api_key "key-a", app_id "1:1:android:a", sender "111",
// project "proj", database_url "https://db", storage_bucket "bucket"}]
const Bytes kInitializeAppRequest = {
    0x0C, 0x02, 0x07, 0x01, 'a',  0x80, 0x0C, 0x0E,  //
    0x07, 0x05, 'k',  'e',  'y',  '-',  'a',         //
    0x07, 0x0D, '1',  ':',  '1',  ':',  'a',  'n',  'd', 'r', 'o', 'i',
    'd',  ':',
    'a',                                                                 //
    0x07, 0x03, '1',  '1',  '1',                                         //
    0x07, 0x04, 'p',  'r',  'o',  'j',                                   //
    0x00,                                                                //
    0x07, 0x0A, 'h',  't',  't',  'p',  's',  ':',  '/', '/', 'd', 'b',  //
    0x07, 0x06, 'b',  'u',  'c',  'k',  'e',  't',                       //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
const Bytes kInitializeCoreRequest = {0x00};

struct Fixture {
  Fixture() {
    // Every initializeApp for an existing app logs that the new options are
    // not applied; the benchmark measures the plugin, not the console.
    firebase::SetLogThreshold(firebase::kSeverityAssert);
    firebase_core_windows::FirebaseCoreHostApi::BindChannels(&messenger,
                                                             &plugin);
    for (const char* name : {"a", "b", "__FIRAPP_DEFAULT"}) {
      firebase::AppOptionSet options;
      options.api_key = "key";
      options.app_id = "1:1:android:x";
      options.project_id = "proj";
      firebase::App::Make(options, name);
    }
  }
  ~Fixture() { firebase::DisposeAllApps(); }

  // Heartbeat files of the benchmark's apps go to a folder of its own, on
  // every platform; made before and removed after the apps.
  firebase::testing::ScopedPrivateLocalAppData private_data;
  CapturingMessenger messenger;
  firebase_core_windows::FirebaseCorePlugin plugin;
};

// Made by the first benchmark that runs, destroyed at the end of main.
std::unique_ptr<Fixture> g_fixture;

Fixture& TheFixture() {
  if (!g_fixture) g_fixture = std::make_unique<Fixture>();
  return *g_fixture;
}

// The whole answer: decode, checks, operation, encode.
void RunChannel(benchmark::State& state, const char* channel,
                const Bytes& request) {
  Fixture& fixture = TheFixture();
  Bytes reply;
  fixture.messenger.Answer(channel, request, &reply);
  if (reply.size() < 3 || reply[0] != 0x0C || reply[1] != 0x01) {
    state.SkipWithError("the channel did not answer with a success reply");
    return;
  }
  for (auto _ : state) fixture.messenger.Answer(channel, request);
}

// The codec alone on the same bytes: decode the request, encode the reply
// value that the channel answers it with.
void RunCodecOnly(benchmark::State& state, const char* channel,
                  const Bytes& request) {
  Fixture& fixture = TheFixture();
  const flutter::StandardMessageCodec& codec =
      firebase_core_windows::FirebaseCoreHostApiCodecSerializer::Codec();
  Bytes reply_bytes;
  fixture.messenger.Answer(channel, request, &reply_bytes);
  std::unique_ptr<flutter::EncodableValue> reply =
      codec.Decode(reply_bytes.data(), reply_bytes.size());
  if (reply == nullptr) {
    state.SkipWithError("the channel's reply did not decode");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<flutter::EncodableValue> decoded =
        codec.Decode(request.data(), request.size());
    benchmark::DoNotOptimize(decoded);
    benchmark::DoNotOptimize(codec.Encode(*reply));
  }
}

void BM_InitializeAppExistingApp(benchmark::State& state) {
  RunChannel(state, firebase_core_windows::kInitializeAppChannel,
             kInitializeAppRequest);
}
BENCHMARK(BM_InitializeAppExistingApp);

void BM_InitializeAppCodecOnly(benchmark::State& state) {
  RunCodecOnly(state, firebase_core_windows::kInitializeAppChannel,
               kInitializeAppRequest);
}
BENCHMARK(BM_InitializeAppCodecOnly);

void BM_InitializeCoreThreeApps(benchmark::State& state) {
  RunChannel(state, firebase_core_windows::kInitializeCoreChannel,
             kInitializeCoreRequest);
}
BENCHMARK(BM_InitializeCoreThreeApps);

void BM_InitializeCoreCodecOnly(benchmark::State& state) {
  RunCodecOnly(state, firebase_core_windows::kInitializeCoreChannel,
               kInitializeCoreRequest);
}
BENCHMARK(BM_InitializeCoreCodecOnly);

// Prints the usual table and keeps each benchmark's CPU time per iteration
// (steadier than wall time on a shared machine).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      nanoseconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
  }
  double Get(const std::string& name) const {
    auto it = nanoseconds_.find(name);
    return it == nanoseconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  g_fixture.reset();
  struct Row {
    const char* label;
    const char* whole;
    const char* codec;
  };
  const Row rows[] = {
      {"initializeApp, existing app", "BM_InitializeAppExistingApp",
       "BM_InitializeAppCodecOnly"},
      {"initializeCore, three apps", "BM_InitializeCoreThreeApps",
       "BM_InitializeCoreCodecOnly"},
  };
  std::printf(
      "\nmicroseconds of CPU per request: decoded, handled and the reply "
      "encoded, next to the codec's decode + encode of the same bytes\n");
  std::printf("%-30s %16s %16s %8s\n", "request", "answered us/req",
              "codec us/req", "ratio");
  for (const Row& row : rows) {
    const double whole = reporter.Get(row.whole) / 1000.0;
    const double codec = reporter.Get(row.codec) / 1000.0;
    if (whole <= 0 || codec <= 0) continue;
    std::printf("%-30s %16.3f %16.3f %7.2fx\n", row.label, whole, codec,
                whole / codec);
  }
  return 0;
}
