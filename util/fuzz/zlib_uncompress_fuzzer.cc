// ZLib's decompression on arbitrary bytes: Uncompress, UncompressChunkOrAll
// in pieces and UncompressGzipAllocating with no size limit, all on one
// object that must then still compress and decompress correctly.
//
// The first input byte chooses the setup: bits 0-1 the framing (zlib, raw,
// gzip), bit 2 ReportStreamEnd, bits 3-7 the piece size for chunked input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "util/log.h"
#include "util/zlib.h"

namespace {

constexpr uint32_t kOutputCapacity = 64 * 1024;

void QuietSink(firebase::LogSeverity, const char*, void*) {}

void Configure(firebase::ZLib& zlib, uint8_t setup) {
  switch (setup & 3) {
    case 1:
      zlib.EnableRawMode(true);
      break;
    case 2:
    case 3:
      zlib.EnableGzipFormat();
      break;
    default:
      break;
  }
  if (setup & 4) zlib.ReportStreamEnd();
}

void UncompressInPieces(firebase::ZLib& zlib, const uint8_t* input,
                        uint32_t length, uint32_t piece,
                        std::vector<uint8_t>& output) {
  uint32_t offset = 0;
  int idle_steps = 0;
  while (offset < length && idle_steps < 2) {
    uint32_t in_length = length - offset < piece ? length - offset : piece;
    const uint32_t offered = in_length;
    uint32_t out_length = 97;  // small steps, so the output fills often
    const int result = zlib.UncompressChunkOrAll(
        output.data(), &out_length, input + offset, &in_length, Z_NO_FLUSH);
    if (in_length > offered || out_length > 97) std::abort();
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      return;
    }
    const uint32_t consumed = offered - in_length;
    offset += consumed;
    idle_steps = consumed == 0 && out_length == 0 ? idle_steps + 1 : 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 24)) return 0;
  firebase::InstallLogSink(QuietSink, nullptr);
  firebase::SetLogThreshold(firebase::kSeverityVerbose);
  const uint8_t setup = data[0];
  const uint8_t* input = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);

  firebase::ZLib zlib;
  Configure(zlib, setup);
  std::vector<uint8_t> output(kOutputCapacity);

  uint32_t out_length = kOutputCapacity;
  zlib.Uncompress(output.data(), &out_length, input, length);
  if (out_length > kOutputCapacity) std::abort();

  UncompressInPieces(zlib, input, length, (setup >> 3) + 1u, output);

  std::unique_ptr<uint8_t[]> allocated;
  uint32_t allocated_size = UINT32_MAX;
  const int result =
      zlib.UncompressGzipAllocating(&allocated, &allocated_size, input, length);
  if ((result == Z_OK) != (allocated != nullptr)) std::abort();

  // Whatever came before, the object starts over cleanly.
  zlib.ResetSettings();
  Configure(zlib, setup & 3);
  std::vector<uint8_t> compressed(length + length / 1000 + 64);
  uint32_t compressed_length = static_cast<uint32_t>(compressed.size());
  if (zlib.Compress(compressed.data(), &compressed_length, input, length) !=
      Z_OK) {
    std::abort();
  }
  std::vector<uint8_t> restored(length);
  uint32_t restored_length = length;
  if (zlib.Uncompress(restored.data(), &restored_length, compressed.data(),
                      compressed_length) != Z_OK ||
      restored_length != length ||
      (length > 0 && std::memcmp(restored.data(), input, length) != 0)) {
    std::abort();
  }
  firebase::InstallLogSink(nullptr, nullptr);
  firebase::SetLogThreshold(firebase::kSeverityInfo);
  return 0;
}
