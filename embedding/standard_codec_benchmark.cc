// The standard message codec next to references measured in the same run:
//   - a 16 MiB byte list against copying 16 MiB into a freshly allocated
//     vector (goal: within 2x each way);
//   - a list of 1,000 records (maps of four short strings, an int64 and a
//     double) against nlohmann::json's MessagePack (goal: faster both ways)
//     and msgpack-c packing from plain structs and unpacking followed by a
//     walk over every value (goal: within 3x each way);
//   - hostile messages (a 12-byte message declaring 2^32-1 list elements,
//     lists nested 100,000 deep), which must give no value quickly.
// After the usual table, a summary prints each figure with its ratio, from
// the best CPU time per iteration over three repetitions (the machines this
// runs on are shared). Run: build/native-release/embedding/
// embedding_codec_benchmark.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "embedding/standard_message_codec.h"

namespace {

using flutter::EncodableValue;
using flutter::StandardMessageCodec;

// 16 << 20 is 16 * 1,048,576 = 16,777,216 bytes.
constexpr size_t kByteListSize = 16 << 20;
constexpr int kRecordCount = 1000;

const StandardMessageCodec& Codec() {
  return StandardMessageCodec::ForSerializer();
}

// --- 16 MiB byte list -------------------------------------------------------

const std::vector<uint8_t>& SixteenMiB() {
  // Filled once, on the first call, and then shared, so the benchmarks that fetch it before their
  // loops do not time the filling. The cast keeps the low eight bits: i = 8 gives 248, and i = 9
  // gives 279 - 256 = 23.
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kByteListSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31);
    return b;
  }();
  return bytes;
}

// The baseline for both byte list figures: one allocation, one copy and one release per iteration.
void BM_ReferenceCopy16MiB(benchmark::State& state) {
  const std::vector<uint8_t>& source = SixteenMiB();
  for (auto _ : state) {
    std::vector<uint8_t> copy(source.begin(), source.end());
    // Makes the copy count as used; without it the compiler could drop the work being timed.
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * kByteListSize);
}
BENCHMARK(BM_ReferenceCopy16MiB)->Unit(benchmark::kMicrosecond);

void BM_EncodeByteList16MiB(benchmark::State& state) {
  // Built before the loop, so copying the 16 MiB into the value is not part of the encoding time.
  const EncodableValue value(SixteenMiB());
  for (auto _ : state) {
    std::unique_ptr<std::vector<uint8_t>> bytes = Codec().Encode(value);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(state.iterations() * kByteListSize);
}
BENCHMARK(BM_EncodeByteList16MiB)->Unit(benchmark::kMicrosecond);

void BM_DecodeByteList16MiB(benchmark::State& state) {
  // Encoded once outside the loop. Each iteration then times the decoding and also the release of
  // the decoded value, as the reference does for its copy.
  const std::vector<uint8_t> message =
      *Codec().Encode(EncodableValue(SixteenMiB()));
  for (auto _ : state) {
    std::unique_ptr<EncodableValue> value =
        Codec().Decode(message.data(), message.size());
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(state.iterations() * kByteListSize);
}
BENCHMARK(BM_DecodeByteList16MiB)->Unit(benchmark::kMicrosecond);

// --- 1,000 records
// ------------------------------------------------------------

struct Record {
  std::string name;
  std::string type;
  std::string id;
  std::string path;
  int64_t size;
  double score;
  // Packs a record as a map keyed by the member names, so msgpack-c writes the same six keys as
  // the other two forms. Renaming a member changes its key here but not in RecordsAsValue or
  // RecordsAsJson.
  MSGPACK_DEFINE_MAP(name, type, id, path, size, score)
};

const std::vector<Record>& Records() {
  static const std::vector<Record> records = [] {
    static const char* const kTypes[] = {"file", "dir", "link"};
    std::vector<Record> r;
    for (int i = 0; i < kRecordCount; ++i) {
      const std::string n = std::to_string(i);
      // Record 5 becomes "item-5", "link" (5 % 3 = 2), "id39595", "/data/5", 1 << 5 = 32 and 1.85.
      // The remainder keeps the shift at 39 or less, so sizes run from 1 to 2^39 and include
      // values beyond 32 bits.
      r.push_back({"item-" + n, kTypes[i % 3], "id" + std::to_string(i * 7919),
                   "/data/" + n, int64_t{1} << (i % 40), i * 0.37});
    }
    return r;
  }();
  return records;
}

// Builds the codec's input from the same Records() that the JSON and struct benchmarks use, so the
// ratios compare equal data. A field added to Record has to be added here and in RecordsAsJson as
// well.
EncodableValue RecordsAsValue() {
  flutter::ValueList list;
  list.reserve(Records().size());
  for (const Record& r : Records()) {
    list.emplace_back(flutter::ValueMap{
        {EncodableValue("name"), EncodableValue(r.name)},
        {EncodableValue("type"), EncodableValue(r.type)},
        {EncodableValue("id"), EncodableValue(r.id)},
        {EncodableValue("path"), EncodableValue(r.path)},
        {EncodableValue("size"), EncodableValue(r.size)},
        {EncodableValue("score"), EncodableValue(r.score)},
    });
  }
  return EncodableValue(std::move(list));
}

nlohmann::json RecordsAsJson() {
  nlohmann::json list = nlohmann::json::array();
  for (const Record& r : Records()) {
    // nlohmann::json reads a braced list whose items are all pairs starting with a string as an
    // object, so each record becomes a map of six keys rather than an array of arrays.
    list.push_back({{"name", r.name},
                    {"type", r.type},
                    {"id", r.id},
                    {"path", r.path},
                    {"size", r.size},
                    {"score", r.score}});
  }
  return list;
}

void BM_EncodeRecords(benchmark::State& state) {
  const EncodableValue value = RecordsAsValue();
  for (auto _ : state) {
    std::unique_ptr<std::vector<uint8_t>> bytes = Codec().Encode(value);
    benchmark::DoNotOptimize(bytes->data());
  }
}
BENCHMARK(BM_EncodeRecords)->Unit(benchmark::kMicrosecond);

void BM_DecodeRecords(benchmark::State& state) {
  const std::vector<uint8_t> message = *Codec().Encode(RecordsAsValue());
  // Adds the encoded size to the benchmark's row in the table.
  state.counters["message_bytes"] = static_cast<double>(message.size());
  for (auto _ : state) {
    std::unique_ptr<EncodableValue> value =
        Codec().Decode(message.data(), message.size());
    benchmark::DoNotOptimize(value.get());
  }
}
BENCHMARK(BM_DecodeRecords)->Unit(benchmark::kMicrosecond);

void BM_NlohmannToMsgpack(benchmark::State& state) {
  const nlohmann::json value = RecordsAsJson();
  for (auto _ : state) {
    std::vector<uint8_t> bytes = nlohmann::json::to_msgpack(value);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_NlohmannToMsgpack)->Unit(benchmark::kMicrosecond);

void BM_NlohmannFromMsgpack(benchmark::State& state) {
  const std::vector<uint8_t> message =
      nlohmann::json::to_msgpack(RecordsAsJson());
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::from_msgpack(message);
    benchmark::DoNotOptimize(&value);
  }
}
BENCHMARK(BM_NlohmannFromMsgpack)->Unit(benchmark::kMicrosecond);

// Packs straight from the structs, with no value tree to visit. The buffer is new in each
// iteration, so its growth is timed too, as it is for the vector that Encode returns.
void BM_MsgpackPackStructs(benchmark::State& state) {
  const std::vector<Record>& records = Records();
  for (auto _ : state) {
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, records);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_MsgpackPackStructs)->Unit(benchmark::kMicrosecond);

// Touches every value of an unpacked msgpack object.
struct Walker {
  // The totals give the walk a result, which the benchmark passes to DoNotOptimize so that the
  // reads cannot be removed.
  uint64_t integers = 0;
  double doubles = 0;
  size_t text_bytes = 0;

  // Recurses into arrays and maps; for the records that means one array, its maps, and then their
  // keys and values.
  void Walk(const msgpack::object& o) {
    switch (o.type) {
      case msgpack::type::ARRAY:
        for (uint32_t i = 0; i < o.via.array.size; ++i) {
          Walk(o.via.array.ptr[i]);
        }
        break;
      case msgpack::type::MAP:
        for (uint32_t i = 0; i < o.via.map.size; ++i) {
          Walk(o.via.map.ptr[i].key);
          Walk(o.via.map.ptr[i].val);
        }
        break;
      case msgpack::type::STR:
        text_bytes += o.via.str.size;
        break;
      case msgpack::type::POSITIVE_INTEGER:
        integers += o.via.u64;
        break;
      case msgpack::type::NEGATIVE_INTEGER:
        // The cast makes -1 into 2^64 - 1. Unsigned addition wraps around, so the sum stays
        // defined whatever the values are.
        integers += static_cast<uint64_t>(o.via.i64);
        break;
      case msgpack::type::FLOAT32:
      case msgpack::type::FLOAT64:
        // msgpack-c keeps both float widths in the f64 member.
        doubles += o.via.f64;
        break;
      // Other types, such as nil and booleans, add nothing; the records contain none.
      default:
        break;
    }
  }
};

void BM_MsgpackUnpackAndWalk(benchmark::State& state) {
  msgpack::sbuffer buffer;
  msgpack::pack(buffer, Records());
  for (auto _ : state) {
    // The handle owns the memory of the unpacked objects, so it has to stay alive until the walk
    // is over.
    msgpack::object_handle handle =
        msgpack::unpack(buffer.data(), buffer.size());
    Walker walker;
    walker.Walk(handle.get());
    benchmark::DoNotOptimize(walker);
  }
}
BENCHMARK(BM_MsgpackUnpackAndWalk)->Unit(benchmark::kMicrosecond);

// --- hostile messages
// ---------------------------------------------------------

void BM_DecodeHugeDeclaredCount(benchmark::State& state) {
  // 12 is the list type and 255 announces a four-byte count, here 2^32 - 1. The six zero bytes
  // left could hold six null elements at most.
  const std::vector<uint8_t> message = {12, 255, 0xff, 0xff, 0xff, 0xff,
                                        0,  0,   0,    0,    0,    0};
  for (auto _ : state) {
    std::unique_ptr<EncodableValue> value =
        Codec().Decode(message.data(), message.size());
    // A run marked this way carries an error, so RecordingReporter leaves it out of the summary.
    if (value) state.SkipWithError("gave a value");
  }
}
BENCHMARK(BM_DecodeHugeDeclaredCount)->Unit(benchmark::kMicrosecond);

void BM_DecodeNesting100000Deep(benchmark::State& state) {
  std::vector<uint8_t> message;
  for (int i = 0; i < 100000; ++i) {
    message.push_back(12);
    message.push_back(1);
  }
  // The final 0 is a null for the innermost list, which makes the 200,001 bytes a complete
  // message: it is refused for its depth, not for missing data.
  message.push_back(0);
  for (auto _ : state) {
    std::unique_ptr<EncodableValue> value =
        Codec().Decode(message.data(), message.size());
    if (value) state.SkipWithError("gave a value");
  }
}
BENCHMARK(BM_DecodeNesting100000Deep)->Unit(benchmark::kMicrosecond);

// --- summary
// --------------------------------------------------------------------

// Prints the usual console table and remembers, for each benchmark, the
// lowest CPU time per iteration over its repetitions (the least disturbed by
// other work on a shared machine).
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the library also reports aggregates such as mean and median; these are
      // not measurements and would distort the minimum.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // The accumulated time covers all iterations of a run: 0.5 s over 1,000 iterations gives
      // 0.0005 s each.
      const double seconds =
          run.cpu_accumulated_time / static_cast<double>(run.iterations);
      // The first repetition inserts its time and later ones replace it only when lower, so 5, 4
      // and 6 leave 4. The key is the function name, which the repetitions share.
      auto [it, inserted] =
          seconds_.emplace(run.run_name.function_name, seconds);
      if (!inserted && seconds < it->second) it->second = seconds;
    }
    // Passes on every run, including the aggregates and failed runs skipped above, so the table
    // stays complete.
    ConsoleReporter::ReportRuns(runs);
  }

  // Returns 0 for a benchmark with no recorded time; the summary code treats that as not measured.
  double Seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

void PrintRatio(const RecordingReporter& r, const char* figure,
                const char* reference, const char* goal) {
  const double ours = r.Seconds(figure);
  const double theirs = r.Seconds(reference);
  // Drops the line when either side is missing, for instance after a command-line filter, and so
  // never divides by zero.
  if (ours <= 0 || theirs <= 0) return;
  // Adding 3 skips the "BM_" prefix, so names passed in must start with it. Times of 0.003 s and
  // 0.002 s print as 3000.0 us and 2000.0 us with ratio 1.50.
  std::printf("  %-26s %10.1f us  vs %-24s %10.1f us  ratio %5.2f  (goal %s)\n",
              figure + 3, ours * 1e6, reference + 3, theirs * 1e6,
              ours / theirs, goal);
}

void PrintSummary(const RecordingReporter& r) {
  std::printf(
      "\nSummary (best CPU time per iteration over the repetitions; "
      "ratio = ours / reference):\n");
  // These names must match the registered function names exactly; a name that does not match makes
  // its line disappear without a message.
  PrintRatio(r, "BM_EncodeByteList16MiB", "BM_ReferenceCopy16MiB", "<= 2");
  PrintRatio(r, "BM_DecodeByteList16MiB", "BM_ReferenceCopy16MiB", "<= 2");
  PrintRatio(r, "BM_EncodeRecords", "BM_NlohmannToMsgpack", "< 1");
  PrintRatio(r, "BM_DecodeRecords", "BM_NlohmannFromMsgpack", "< 1");
  PrintRatio(r, "BM_EncodeRecords", "BM_MsgpackPackStructs", "<= 3");
  PrintRatio(r, "BM_DecodeRecords", "BM_MsgpackUnpackAndWalk", "<= 3");
  // Hostile messages have no reference to compare with, so their time is printed next to a fixed
  // goal.
  for (const char* name :
       {"BM_DecodeHugeDeclaredCount", "BM_DecodeNesting100000Deep"}) {
    const double seconds = r.Seconds(name);
    if (seconds > 0) {
      std::printf("  %-26s %10.3f us  (no value; goal well under 1000 us)\n",
                  name + 3, seconds * 1e6);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Three repetitions unless the command line asks otherwise (a later flag
  // wins).
  std::vector<char*> args(argv, argv + argc);
  // A writable array, because the argument list holds char* and not const char*.
  char repetitions[] = "--benchmark_repetitions=3";
  // Goes right after the program name and before the user's own flags, which are therefore parsed
  // later.
  args.insert(args.begin() + 1, repetitions);
  int count = static_cast<int>(args.size());
  // Removes the flags it recognises from args and lowers count to match, so whatever is left after
  // the program name is unknown and ends the program with 1.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Has to follow the run, which is what fills the reporter's times.
  PrintSummary(reporter);
  return 0;
}
