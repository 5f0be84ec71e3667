// The one serializer instance under concurrent first use, and concurrent
// coding with it (it keeps no state).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core_plugin/core_host_api_codec_serializer.h"
#include "core_plugin/pigeon_firebase_options.h"
#include "embedding/standard_message_codec.h"

namespace firebase_core_windows {
namespace {

// Construction is raced only if nothing in the process has called GetInstance() yet. The
// round-trip test below reaches it through Codec(), so it has to stay after this one.
TEST(CoreHostApiCodecConcurrencyTest, FirstUseFromManyThreadsGivesOneInstance) {
  constexpr int kThreads = 8;
  // Holds the threads back until all eight exist; otherwise the first could finish its call before
  // the last had started.
  std::atomic<bool> go{false};
  std::vector<const FirebaseCoreHostApiCodecSerializer*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own element of a vector sized beforehand, so no lock is
      // needed, and the joins make the writes visible to the comparison.
      seen[i] = &FirebaseCoreHostApiCodecSerializer::GetInstance();
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (const auto* instance : seen) EXPECT_EQ(instance, seen[0]);
}

TEST(CoreHostApiCodecConcurrencyTest, OneCodecServesConcurrentRoundTrips) {
  // The shared codec table is main-thread only; the codec itself is not.
  const flutter::StandardMessageCodec& codec =
      FirebaseCoreHostApiCodecSerializer::Codec();
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The key differs by thread, "k0" to "k3", so bytes mixed up between threads would decode to
      // an unequal record.
      PigeonFirebaseOptions options("k" + std::to_string(t), "i", "s", "p");
      options.set_tracking_id("t");
      const flutter::EncodableValue value{flutter::CustomValue(options)};
      for (int i = 0; i < kRounds; ++i) {
        std::unique_ptr<std::vector<uint8_t>> bytes = codec.Encode(value);
        std::unique_ptr<flutter::EncodableValue> back =
            codec.Decode(bytes->data(), bytes->size());
        const auto* custom =
            back ? back->GetIf<flutter::CustomValue>() : nullptr;
        const auto* decoded =
            custom ? custom->GetIf<PigeonFirebaseOptions>() : nullptr;
        // A failed decode, a value that is not custom and a record of another class all arrive
        // here as null and count as failures.
        if (decoded == nullptr || *decoded != options) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace firebase_core_windows
