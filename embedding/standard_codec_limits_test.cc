// Decoding a hostile message allocates in proportion to the message, not to
// the sizes it declares. This program replaces the global allocation
// functions to watch every allocation made while a message is decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "embedding/standard_message_codec.h"

namespace {

// Updated only by the test's thread while watching is on.
bool g_watching = false;
size_t g_largest = 0;
size_t g_total = 0;

void* Allocate(size_t size) {
  if (g_watching) {
    g_total += size;
    if (size > g_largest) g_largest = size;
  }
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

namespace flutter {
namespace {

struct Allocations {
  size_t largest;
  size_t total;
};

Allocations DecodeWatched(const std::vector<uint8_t>& message,
                          bool* gave_value) {
  const StandardMessageCodec& codec = StandardMessageCodec::ForSerializer();
  g_largest = g_total = 0;
  g_watching = true;
  *gave_value = codec.Decode(message.data(), message.size()) != nullptr;
  g_watching = false;
  return {g_largest, g_total};
}

TEST(StandardCodecLimitsTest, HugeDeclaredCountAllocatesNothingLarge) {
  // 12 bytes declaring a list of 2^32 - 1 elements.
  const std::vector<uint8_t> message = {12, 255, 0xff, 0xff, 0xff, 0xff,
                                        0,  0,   0,    0,    0,    0};
  bool gave_value = true;
  const Allocations seen = DecodeWatched(message, &gave_value);
  EXPECT_FALSE(gave_value);
  EXPECT_LE(seen.total, 1024u);
}

TEST(StandardCodecLimitsTest, DeepNestingStopsAtTheLimit) {
  // Lists nested 100,000 deep, each holding the next.
  std::vector<uint8_t> message;
  for (int i = 0; i < 100000; ++i) {
    message.push_back(12);
    message.push_back(1);
  }
  message.push_back(0);
  bool gave_value = true;
  const Allocations seen = DecodeWatched(message, &gave_value);
  EXPECT_FALSE(gave_value);
  // One single-element list per level up to the limit.
  EXPECT_LE(seen.largest, 1024u);
  EXPECT_LE(seen.total, 64u * 1024u);
}

TEST(StandardCodecLimitsTest, NestedCountsCannotShareBytes) {
  // 120 lists, each declaring 250 elements: every count fits in the bytes
  // left when it is read, but all of them together need far more.
  std::vector<uint8_t> message;
  for (int i = 0; i < 120; ++i) {
    message.push_back(12);
    message.push_back(250);
  }
  message.resize(message.size() + 250, 0);
  bool gave_value = true;
  const Allocations seen = DecodeWatched(message, &gave_value);
  EXPECT_FALSE(gave_value);
  // The open lists' reservations together stay within the message's bytes.
  EXPECT_LE(seen.total, message.size() * 2 * sizeof(EncodableValue));
}

TEST(StandardCodecLimitsTest, DeclaredSizesBackedByTheMessageStillDecode) {
  // A list of 100,000 nulls: the allocation follows the message's own size.
  std::vector<uint8_t> message = {12, 255, 0xa0, 0x86, 0x01, 0x00};
  message.resize(message.size() + 100000, 0);
  bool gave_value = false;
  const Allocations seen = DecodeWatched(message, &gave_value);
  EXPECT_TRUE(gave_value);
  // The list reserves its elements at once; this also shows the watch works.
  EXPECT_GE(seen.largest, 100000u * sizeof(EncodableValue));
  EXPECT_LE(seen.total, 100000u * 2 * sizeof(EncodableValue));
}

}  // namespace
}  // namespace flutter
