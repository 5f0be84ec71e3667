// Memory kept per request over a long session on the plugin's channels: N
// requests of each kind that must leave nothing behind (the malformed
// initializeApp forms, initializeCore with no apps, delete of an app that
// does not exist) and of their mix, through the stand-in engine, the
// messenger, the channels and the binding of the registered plugin. After a
// warm-up of the same requests it prints the heap in use and the bytes per
// request that stayed in use afterwards, for N = 10,000 and 100,000.
//
// Reference, measured the same way in the same run: the codec alone
// decoding the same request bytes and encoding a reply, which keeps nothing;
// its figure is the noise of the method.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_core/app.h"
#include "core_plugin/core_host_api_codec_serializer.h"
#include "core_plugin/firebase_core_plugin_c_api.h"
#include "core_plugin/internal/host_api_envelope.h"
#include "core_plugin/testing/channel_harness.h"
#include "core_plugin/testing/soak_requests.h"
#include "util/testing/heap_in_use.h"
#include "util/testing/local_app_data_override.h"

namespace {

using firebase_core_windows::test::SoakMixRequest;
using firebase_core_windows::test::SoakRequest;
using firebase_core_windows::test::SoakRequestKinds;

constexpr size_t kWarmUpRequests = 1000;
constexpr int64_t kRequestCounts[] = {10000, 100000};

// The engine with the plugin registered on it, as the host does it.
struct Fixture {
  Fixture() : harness("FirebaseCorePluginCApi") {
    FirebaseCorePluginCApiRegisterWithRegistrar(harness.registrar_handle());
  }
  ~Fixture() { firebase::DisposeAllApps(); }

  firebase::testing::ScopedPrivateLocalAppData private_data;
  firebase_core_windows::test::ChannelHarness harness;
};

std::unique_ptr<Fixture> g_fixture;

Fixture& TheFixture() {
  if (!g_fixture) g_fixture = std::make_unique<Fixture>();
  return *g_fixture;
}

struct Figure {
  size_t heap_after_warm_up = 0;
  double kept_per_request = 0;
};
// By label, then request count.
std::map<std::string, std::map<int64_t, Figure>> g_figures;

// Sends request |next(i)| for i in [0, kWarmUpRequests), samples the heap,
// then one request per iteration, and samples it again.
template <typename Send>
void Soak(benchmark::State& state, const std::string& label, Send send) {
  if (!firebase::testing::HeapInUse()) {
    state.SkipWithError("no heap count on this platform");
    return;
  }
  firebase_core_windows::test::DiscardingStreamBuffer discard;
  std::streambuf* standard_error = std::cerr.rdbuf(&discard);
  size_t index = 0;
  for (; index < kWarmUpRequests; ++index) send(index);
  const size_t before = *firebase::testing::HeapInUse();
  for (auto _ : state) send(index++);
  const size_t after = *firebase::testing::HeapInUse();
  std::cerr.rdbuf(standard_error);

  const double kept =
      (static_cast<double>(after) - static_cast<double>(before)) /
      static_cast<double>(state.iterations());
  state.counters["heap_after_warm_up_KiB"] = static_cast<double>(before) / 1024;
  state.counters["kept_B_per_request"] = kept;
  g_figures[label][state.iterations()] = Figure{before, kept};
}

void SendThroughChannel(const SoakRequest& request) {
  std::optional<firebase_core_windows::test::Bytes> reply =
      TheFixture().harness.Request(request.channel, request.bytes);
  benchmark::DoNotOptimize(reply);
}

void SendThroughCodec(const SoakRequest& request) {
  const flutter::StandardMessageCodec& codec =
      firebase_core_windows::FirebaseCoreHostApiCodecSerializer::Codec();
  std::unique_ptr<flutter::EncodableValue> value =
      codec.Decode(request.bytes.empty() ? nullptr : request.bytes.data(),
                   request.bytes.size());
  benchmark::DoNotOptimize(value);
  benchmark::DoNotOptimize(codec.Encode(
      firebase_core_windows::internal::ErrorEnvelope("bad variant access")));
}

// 50% malformed initializeApp, 30% initializeCore, 20% delete.
const char kMixLabel[] = "mix 5:3:2";

void RegisterAll() {
  for (int64_t count : kRequestCounts) {
    for (const SoakRequest& kind : SoakRequestKinds()) {
      benchmark::RegisterBenchmark(
          ("Channel/" + std::string(kind.kind)).c_str(),
          [&kind](benchmark::State& state) {
            Soak(state, kind.kind,
                 [&kind](size_t) { SendThroughChannel(kind); });
          })
          ->Iterations(count);
    }
    benchmark::RegisterBenchmark("Channel/mix", [](benchmark::State& state) {
      Soak(state, kMixLabel,
           [](size_t i) { SendThroughChannel(SoakMixRequest(i)); });
    })->Iterations(count);
    benchmark::RegisterBenchmark("CodecOnly/mix", [](benchmark::State& state) {
      Soak(state, "reference: codec alone, mix 5:3:2",
           [](size_t i) { SendThroughCodec(SoakMixRequest(i)); });
    })->Iterations(count);
  }
}

void PrintSummary() {
  std::printf(
      "\nheap (%s) kept per request after a warm-up of %zu requests of the "
      "same kind\n",
      firebase::testing::HeapInUseSource(), kWarmUpRequests);
  std::printf(
      "mix 5:3:2: in every ten requests five malformed initializeApp "
      "(one of each form), three initializeCore, two delete\n");
  std::printf("%-44s %12s %14s %14s\n", "requests", "heap KiB", "B/req, 10,000",
              "B/req, 100,000");
  // Named references, not a structured binding: C++17 lets no lambda
  // capture a binding.
  for (const auto& entry : g_figures) {
    const std::string& label = entry.first;
    const auto& by_count = entry.second;
    auto figure = [&by_count](int64_t count) {
      auto found = by_count.find(count);
      return found == by_count.end() ? Figure{} : found->second;
    };
    std::printf("%-44s %12.1f %14.2f %14.2f\n", label.c_str(),
                static_cast<double>(figure(10000).heap_after_warm_up) / 1024,
                figure(10000).kept_per_request,
                figure(100000).kept_per_request);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  g_fixture.reset();
  PrintSummary();
  return 0;
}
