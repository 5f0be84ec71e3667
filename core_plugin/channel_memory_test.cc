// The plugin's channels keep nothing per request: a long session of requests
// that create no app ends with the heap where its first requests left it.
// Deterministic: it counts allocated bytes, not time or resident memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <optional>

#include "core_plugin/firebase_core_plugin_c_api.h"
#include "core_plugin/testing/app_runtime_sandbox.h"
#include "core_plugin/testing/channel_harness.h"
#include "core_plugin/testing/soak_requests.h"
#include "util/testing/heap_in_use.h"

namespace firebase_core_windows {
namespace {

// Sends requests [first, last) of the soak mix; returns how many got a reply.
size_t SendMix(test::ChannelHarness& harness, size_t first, size_t last) {
  size_t answered = 0;
  for (size_t i = first; i < last; ++i) {
    const test::SoakRequest& request = test::SoakMixRequest(i);
    if (harness.Request(request.channel, request.bytes).has_value()) {
      ++answered;
    }
  }
  return answered;
}

// Before, every request left about 270 bytes in use (the engine side kept
// each message and its reply for good).
TEST(ChannelMemoryTest, TenThousandRequestsEndWhereTheFirstThousandEnded) {
  if (!firebase::testing::HeapInUse()) {
    GTEST_SKIP() << "no heap count on this platform";
  }
  test::AppRuntimeSandbox sandbox;
  test::ChannelHarness harness("FirebaseCorePluginCApi");
  FirebaseCorePluginCApiRegisterWithRegistrar(harness.registrar_handle());
  // The undecodable requests' diagnostic lines are not what is tested.
  test::DiscardingStreamBuffer discard;
  std::streambuf* standard_error = std::cerr.rdbuf(&discard);

  constexpr size_t kWarmUp = 1000;
  constexpr size_t kTotal = 10000;
  size_t answered = SendMix(harness, 0, kWarmUp);
  const size_t after_warm_up = *firebase::testing::HeapInUse();
  answered += SendMix(harness, kWarmUp, kTotal);
  const size_t at_end = *firebase::testing::HeapInUse();
  std::cerr.rdbuf(standard_error);

  EXPECT_EQ(answered, kTotal);
  // 16 KiB over 9,000 requests: under 2 bytes a request, while one kept
  // reply alone is larger.
  constexpr size_t kBound = 16 * 1024;
  const size_t grown = at_end > after_warm_up ? at_end - after_warm_up : 0;
  EXPECT_LE(grown, kBound) << "heap after " << kWarmUp
                           << " requests: " << after_warm_up << " bytes; after "
                           << kTotal << ": " << at_end << " bytes";
}

}  // namespace
}  // namespace firebase_core_windows
