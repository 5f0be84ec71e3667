// Base64 encode and decode of 1 MiB next to a memcpy of the same buffer, and
// gzip Compress of a 500-byte JSON text on one reused ZLib against a new
// ZLib per call. Each row prints its figure and its ratio to the reference
// measured in the same run (goal for base64: at least 1/40 of memcpy).
// Figures are per second of processor time, so that they stay comparable
// when other programs share the machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "util/base64.h"
#include "util/zlib.h"

namespace {

constexpr size_t kBufferSize = 1 << 20;

double ProcessorSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

const std::string& RandomBytes() {
  static const std::string* const bytes = [] {
    auto* text = new std::string(kBufferSize, '\0');
    uint32_t state = 1;
    for (char& c : *text) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 16);
    }
    return text;
  }();
  return *bytes;
}

// Runs the benchmark loop and returns the processor seconds it took.
template <typename Work>
double TimedLoop(benchmark::State& state, Work work) {
  const double start = ProcessorSeconds();
  for (auto _ : state) work();
  return ProcessorSeconds() - start;
}

// The memcpy rate in GB/s, set by BM_Memcpy1MiB, which runs first.
double g_memcpy_gigabytes_per_second = 0;

// Reports |bytes_per_iteration| as GB/s and as a fraction of memcpy; returns
// the rate.
template <typename Work>
double ReportThroughput(benchmark::State& state, size_t bytes_per_iteration,
                        Work work) {
  const double seconds = TimedLoop(state, work);
  const double bytes = static_cast<double>(state.iterations()) *
                       static_cast<double>(bytes_per_iteration);
  const double rate = bytes / seconds / 1e9;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["GB/s"] = rate;
  if (g_memcpy_gigabytes_per_second > 0) {
    state.counters["memcpy_GB/s"] = g_memcpy_gigabytes_per_second;
    state.counters["of_memcpy"] = rate / g_memcpy_gigabytes_per_second;
    state.counters["goal"] = 1.0 / 40;
  }
  return rate;
}

void BM_Memcpy1MiB(benchmark::State& state) {
  const std::string& source = RandomBytes();
  std::vector<char> target(kBufferSize);
  g_memcpy_gigabytes_per_second = ReportThroughput(state, kBufferSize, [&] {
    std::memcpy(target.data(), source.data(), kBufferSize);
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_Memcpy1MiB);

void BM_Base64EncodeWebSafe1MiB(benchmark::State& state) {
  const std::string& input = RandomBytes();
  std::string output;
  ReportThroughput(state, kBufferSize, [&] {
    firebase::Base64EncodeWebSafe(input, &output);
    benchmark::DoNotOptimize(output.data());
  });
}
BENCHMARK(BM_Base64EncodeWebSafe1MiB);

// Counted per decoded byte: the same 1 MiB.
void BM_Base64Decode1MiB(benchmark::State& state) {
  std::string encoded;
  firebase::Base64EncodeWebSafe(RandomBytes(), &encoded);
  std::string output;
  ReportThroughput(state, kBufferSize, [&] {
    firebase::Base64Decode(encoded, &output);
    benchmark::DoNotOptimize(output.data());
  });
}
BENCHMARK(BM_Base64Decode1MiB);

// A heartbeat-style JSON text of 500 bytes.
const std::string& JsonText() {
  static const std::string* const text = [] {
    std::string json = "{\"heartbeats\":[";
    for (int day = 1; json.size() < 430; ++day) {
      json += "{\"agent\":\"fire-core/1.0 fire-cpp/11." + std::to_string(day) +
              "\",\"dates\":[\"2024-01-" + std::to_string(10 + day) + "\"]},";
    }
    json.back() = ']';
    json += ",\"version\":\"2\"}";
    json.resize(500, ' ');
    return new std::string(json);
  }();
  return *text;
}

int CompressJson(firebase::ZLib& zlib, std::vector<uint8_t>& output) {
  const std::string& json = JsonText();
  uint32_t length = static_cast<uint32_t>(output.size());
  return zlib.Compress(output.data(), &length,
                       reinterpret_cast<const uint8_t*>(json.data()),
                       static_cast<uint32_t>(json.size()));
}

// Microseconds per call with a new ZLib each time, set by the row below.
double g_new_zlib_microseconds = 0;

void BM_GzipCompress500BytesNewZLibPerCall(benchmark::State& state) {
  std::vector<uint8_t> output(600);
  const double seconds = TimedLoop(state, [&] {
    firebase::ZLib zlib;
    zlib.EnableGzipFormat();
    benchmark::DoNotOptimize(CompressJson(zlib, output));
  });
  g_new_zlib_microseconds =
      seconds / static_cast<double>(state.iterations()) * 1e6;
  state.counters["us/call"] = g_new_zlib_microseconds;
}
BENCHMARK(BM_GzipCompress500BytesNewZLibPerCall);

void BM_GzipCompress500BytesReusedZLib(benchmark::State& state) {
  std::vector<uint8_t> output(600);
  firebase::ZLib zlib;
  zlib.EnableGzipFormat();
  const double seconds = TimedLoop(
      state, [&] { benchmark::DoNotOptimize(CompressJson(zlib, output)); });
  const double micros = seconds / static_cast<double>(state.iterations()) * 1e6;
  state.counters["us/call"] = micros;
  if (g_new_zlib_microseconds > 0) {
    state.counters["speedup_over_new"] = g_new_zlib_microseconds / micros;
  }
}
BENCHMARK(BM_GzipCompress500BytesReusedZLib);

}  // namespace

BENCHMARK_MAIN();
