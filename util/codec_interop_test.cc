// The byte formats against independent tools: python3's gzip, zlib, base64
// and json modules and GNU gzip. Native builds only; a test is skipped when
// its tool is missing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "util/base64.h"
#include "util/variant.h"
#include "util/variant_json.h"
#include "util/zlib.h"

namespace firebase {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs |command| through the shell with its output hidden. A tool that is not installed makes the
// shell exit with a non-zero status, so it reads as false just like a tool that fails.
bool ToolRuns(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns void because ASSERT_TRUE needs that. A failed write marks the test as failed but leaves
// only this helper; the caller carries on.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, so it shows up in the caller's comparison
// and not here.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// Runs python3 on |script| with |arguments|; true when it exits with 0.
bool RunPython(const std::string& dir, const std::string& script,
               const std::string& arguments) {
  // The script file is overwritten on each call. The shell splits the command at spaces, which is
  // how |arguments| carries several values, so the paths in it must not contain spaces.
  const std::string path = dir + "/check.py";
  WriteFile(path, script);
  return std::system(("python3 " + path + " " + arguments).c_str()) == 0;
}

std::string Gzip(const std::string& input) {
  ZLib zlib;
  zlib.EnableGzipFormat();
  const uint32_t n = static_cast<uint32_t>(input.size());
  // Leaves room for the gzip header and trailer and for data that grows slightly when it does not
  // compress: 40 bytes for empty input, 200240 for 200000.
  std::string output(n + n / 1000 + 40, '\0');
  // Goes in as the space available and comes back as the bytes written, which the resize below
  // relies on.
  uint32_t length = static_cast<uint32_t>(output.size());
  EXPECT_EQ(zlib.Compress(reinterpret_cast<uint8_t*>(&output[0]), &length,
                          reinterpret_cast<const uint8_t*>(input.data()), n),
            Z_OK);
  output.resize(length);
  return output;
}

// Decodes |stream| into |out|, offering exactly |capacity| bytes, and returns the ZLib result code
// for the caller to check. The tests pass the original's size, so decoding has to succeed with no
// spare room.
int Gunzip(const std::string& stream, uint32_t capacity, std::string* out) {
  ZLib zlib;
  zlib.EnableGzipFormat();
  out->assign(capacity, '\0');
  uint32_t length = capacity;
  const int result =
      zlib.Uncompress(reinterpret_cast<uint8_t*>(&(*out)[0]), &length,
                      reinterpret_cast<const uint8_t*>(stream.data()),
                      static_cast<uint32_t>(stream.size()));
  out->resize(length);
  return result;
}

// The inputs shared by the tests. Lengths 0 to 3 cover the Base64 tail sizes, and 0xFB 0xFF
// encodes to characters that differ between the two alphabets. Keep the order: the GNU gzip test
// picks the long mixed text by its index, 6.
std::vector<std::string> SampleInputs() {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  std::string mixed;
  uint32_t state = 7;
  for (int i = 0; i < 200000; ++i) {
    // A fixed seed and wrapping unsigned arithmetic give the same bytes on every run.
    state = state * 1103515245u + 12345u;
    // One byte in three is pseudo-random and the others follow a cycle of seven letters (i = 1
    // gives "b", i = 4 gives "e"), so the data has both parts that compress and parts that hardly
    // do.
    mixed.push_back(i % 3 == 0 ? static_cast<char>(state >> 16) : 'a' + i % 7);
  }
  return {
      "",         "a",       "ab",  "abc",
      "\xFB\xFF", all_bytes, mixed, "{\"heartbeats\":[],\"version\":\"2\"}"};
}

// Gives each test a new folder for the files it exchanges with the tools, and skips the test when
// python3 does not run.
class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ToolRuns("python3 -c pass")) GTEST_SKIP() << "python3 not found";
    // A folder of this run's own: runs sharing the machine never meet.
    std::string pattern = ::testing::TempDir() + "orvella_interop_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of |pattern|.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped or failed. |dir_| is still empty then, and
    // there is nothing to remove.
    if (!dir_.empty()) ToolRuns("rm -rf " + dir_);
  }

  // Has no "/" at the end; users add it. Set only once the folder exists.
  std::string dir_;
};

TEST_F(InteropTest, PythonGzipReadsOurStreams) {
  // Reading to the end makes Python check the stream's CRC and length as well. |mtime| is known
  // only after the header has been read, so its check follows the read. The last line expects no
  // optional header fields (byte 3) and the operating system given as unknown (255 in byte 9).
  const std::string script = R"(
import gzip, io, sys
for i in range(int(sys.argv[1])):
    stream = open('%s/ours%d.gz' % (sys.argv[2], i), 'rb').read()
    original = open('%s/original%d' % (sys.argv[2], i), 'rb').read()
    with gzip.GzipFile(fileobj=io.BytesIO(stream)) as f:
        data = f.read()
        assert f.mtime == 0, f.mtime
    assert data == original, (i, len(data), len(original))
    assert stream[3] == 0 and stream[9] == 255
)";
  const std::vector<std::string> inputs = SampleInputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The index in the file names pairs a stream with its original; the script counts through the
    // same numbers.
    WriteFile(dir_ + "/ours" + std::to_string(i) + ".gz", Gzip(inputs[i]));
    WriteFile(dir_ + "/original" + std::to_string(i), inputs[i]);
  }
  EXPECT_TRUE(
      RunPython(dir_, script, std::to_string(inputs.size()) + " " + dir_));
}

TEST_F(InteropTest, UncompressReadsGnuGzipWithAFileName) {
  if (!ToolRuns("gzip --version")) GTEST_SKIP() << "gzip not found";
  // The 200000-byte mixed sample.
  const std::string input = SampleInputs()[6];
  WriteFile(dir_ + "/payload.json", input);
  for (const char* level : {"-1", "-6", "-9"}) {
    // gzip gets the file as an argument and not on standard input, so that it has a name to store
    // in the header.
    const std::string command = std::string("gzip ") + level + " -c " + dir_ +
                                "/payload.json > " + dir_ + "/gnu.gz";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string stream = ReadFile(dir_ + "/gnu.gz");
    // 10 bytes of fixed header plus the 12 characters of "payload.json" and its zero byte make 23.
    // Checked first because the lines below read that range.
    ASSERT_GT(stream.size(), 23u);
    EXPECT_EQ(stream[3] & 0x08, 0x08) << "the name is stored";
    EXPECT_EQ(stream.substr(10, 13), std::string("payload.json\0", 13));
    std::string output;
    ASSERT_EQ(Gunzip(stream, static_cast<uint32_t>(input.size()), &output),
              Z_OK)
        << level;
    EXPECT_EQ(output, input) << level;
  }
}

// Python assembles the gzip files by hand to get header fields that its own writer does not offer.
// The extra field holds two subfields, one with 5 bytes of data and one empty: 4 + 5 + 4 = 13
// bytes. The order is fixed by the format: extra field, name, comment, then the CRC over
// everything before it. The window size of -15 asks for a bare deflate body, since the header and
// footer are added here.
TEST_F(InteropTest, UncompressReadsHandBuiltHeaderWithCrcAndExtraField) {
  // FLG = FHCRC | FEXTRA (6), and the same with FNAME and FCOMMENT (30); the
  // header CRC is the low 16 bits of the CRC-32 of the header before it.
  const std::string script = R"(
import struct, sys, zlib
for i in range(int(sys.argv[1])):
    data = open('%s/original%d' % (sys.argv[2], i), 'rb').read()
    for flags in (6, 30):
        header = b'\x1f\x8b\x08' + bytes([flags]) + struct.pack('<I', 1700000000)
        header += b'\x00\x03'
        extra = b'Xy' + struct.pack('<H', 5) + b'hello' + b'Ab' + b'\x00\x00'
        header += struct.pack('<H', len(extra)) + extra
        if flags & 0x08: header += b'payload.json\x00'
        if flags & 0x10: header += b'a comment\x00'
        header += struct.pack('<H', zlib.crc32(header) & 0xffff)
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        body = compressor.compress(data) + compressor.flush()
        footer = struct.pack('<II', zlib.crc32(data), len(data) & 0xffffffff)
        with open('%s/py%d_%d.gz' % (sys.argv[2], i, flags), 'wb') as out:
            out.write(header + body + footer)
)";
  const std::vector<std::string> inputs = SampleInputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    WriteFile(dir_ + "/original" + std::to_string(i), inputs[i]);
  }
  ASSERT_TRUE(
      RunPython(dir_, script, std::to_string(inputs.size()) + " " + dir_));
  for (int flags : {6, 30}) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      const std::string& input = inputs[i];
      const std::string stream = ReadFile(dir_ + "/py" + std::to_string(i) +
                                          "_" + std::to_string(flags) + ".gz");
      ASSERT_EQ(stream[3], static_cast<char>(flags));
      std::string output;
      ASSERT_EQ(Gunzip(stream, static_cast<uint32_t>(input.size()), &output),
                Z_OK)
          << "flags " << flags << ", input of " << input.size() << " bytes";
      EXPECT_EQ(output, input);

      // The same stream again through the call that allocates its own buffer, on a fresh ZLib.
      ZLib zlib;
      zlib.EnableGzipFormat();
      std::unique_ptr<uint8_t[]> allocated;
      // Starts at 1 MiB, above the largest sample, and is read back as the decoded size.
      uint32_t size = 1 << 20;
      ASSERT_EQ(zlib.UncompressGzipAllocating(
                    &allocated, &size,
                    reinterpret_cast<const uint8_t*>(stream.data()),
                    static_cast<uint32_t>(stream.size())),
                Z_OK);
      EXPECT_EQ(std::string(allocated.get(), allocated.get() + size), input);
    }
  }
}

TEST_F(InteropTest, Base64MatchesPythonBase64) {
  // Standard and URL-safe, each without and with its "=" padding.
  const std::string script = R"(
import base64, sys
for i in range(int(sys.argv[1])):
    data = open('%s/original%d' % (sys.argv[2], i), 'rb').read()
    standard = base64.b64encode(data)
    urlsafe = base64.urlsafe_b64encode(data)
    texts = [standard.rstrip(b'='), standard, urlsafe.rstrip(b'='), urlsafe]
    with open('%s/python%d.txt' % (sys.argv[2], i), 'wb') as out:
        out.write(b'\n'.join(texts))
)";
  const std::vector<std::string> inputs = SampleInputs();
  for (size_t i = 0; i < inputs.size(); ++i) {
    WriteFile(dir_ + "/original" + std::to_string(i), inputs[i]);
  }
  ASSERT_TRUE(
      RunPython(dir_, script, std::to_string(inputs.size()) + " " + dir_));
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Must follow the order of |texts| in the script. A line end is in neither alphabet, so the
    // joined text splits in one way only. Empty input still gives three line ends, so a missing
    // file, which reads as empty, cannot match.
    std::string ours[4];
    ASSERT_TRUE(Base64Encode(inputs[i], &ours[0]));
    ASSERT_TRUE(Base64EncodePadded(inputs[i], &ours[1]));
    ASSERT_TRUE(Base64EncodeWebSafe(inputs[i], &ours[2]));
    ASSERT_TRUE(Base64EncodeWebSafePadded(inputs[i], &ours[3]));
    EXPECT_EQ(ReadFile(dir_ + "/python" + std::to_string(i) + ".txt"),
              ours[0] + "\n" + ours[1] + "\n" + ours[2] + "\n" + ours[3])
        << "input of " << inputs[i].size() << " bytes";
  }
}

TEST_F(InteropTest, PythonJsonReadsOurJsonAsTheSameTree) {
  using Map = std::map<Variant, Variant>;
  using Vector = std::vector<Variant>;
  // Values chosen for where JSON and Variant differ: keys that are not strings become text,
  // numbers that are not finite become null, and bytes that are not valid UTF-8 become U+FFFD, one
  // for each byte. So "\xED\xA0\x80" turns into three, while "\xEF\xBF\xBD" is U+FFFD already and
  // stays one. The literal before "b" is split because "b" would otherwise be read as part of the
  // hex escape.
  const Variant tree(Map{
      {"heartbeats",
       Variant(Vector{Variant(
           Map{{"agent", "fire-core/1.0"},
               {"dates", Variant(Vector{"2024-01-01", "2024-01-02"})}})})},
      {"version", "2"},
      {"numbers", Variant(Vector{0, -1, std::numeric_limits<int64_t>::min(),
                                 0.1, 1e-300, -2.5, 1e21, 2.0})},
      {"flags", Variant(Vector{true, false, Variant()})},
      {"text",
       Variant(Vector{"tab\there", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80",
                      "q\"b\\s/", "\x01\x1F", std::string(40, 'L')})},
      {5, "int key"},
      {1.5, "double key"},
      {true, "bool key"},
      {"empty", Variant(Vector{Variant(Vector{}), Variant(Map{})})},
      {"not finite", Variant(Vector{std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()})},
      {"not utf-8",
       Variant(Vector{"\xFF",
                      "a\xC0\xAF"
                      "b",
                      "\xED\xA0\x80", "\xE2\x82", "\xEF\xBF\xBD"})},
      {"key \xFE", "bad key"},
  });
  // The raw string hands backslashes to Python untouched, so Python resolves the escapes in
  // |expected|. Comparing dictionaries ignores key order, hence the separate list check. Python
  // finds 2 equal to 2.0, so either spelling of that number passes.
  const std::string script = R"(
import json, sys
def refuse(constant):
    raise ValueError("not JSON: " + constant)
expected = {
  "heartbeats": [{"agent": "fire-core/1.0",
                  "dates": ["2024-01-01", "2024-01-02"]}],
  "version": "2",
  "numbers": [0, -1, -9223372036854775808, 0.1, 1e-300, -2.5, 1e21, 2],
  "flags": [True, False, None],
  "text": ["tab\there", "\u00e9t\u00e9", "\U0001F600", "q\"b\\s/",
           "\x01\x1f", "L" * 40],
  "5": "int key",
  "1.5000000000000000": "double key",
  "true": "bool key",
  "empty": [[], {}],
  "not finite": [None, None, None],
  "not utf-8": ["\ufffd", "a\ufffd\ufffdb", "\ufffd" * 3, "\ufffd" * 2,
                "\ufffd"],
  "key \ufffd": "bad key",
}
for path in sys.argv[1:]:
    # Strict: ASCII only, no NaN or Infinity, no control characters in
    # strings (and invalid escapes such as \\xFF are always refused).
    parsed = json.loads(open(path, 'rb').read().decode('ascii'),
                        parse_constant=refuse, strict=True)
    assert parsed == expected, parsed
    # Keys come in the Variant order: numbers, bools, then text by bytes.
    assert list(parsed) == ["5", "1.5000000000000000", "true", "empty",
                            "flags", "heartbeats", "key \ufffd",
                            "not finite", "not utf-8", "numbers", "text",
                            "version"], list(parsed)
)";
  const std::string compact = VariantJsonText(tree, JsonStyle::kCompact);
  const std::string pretty = VariantJsonText(tree, JsonStyle::kPretty);
  ASSERT_FALSE(compact.empty());
  WriteFile(dir_ + "/compact.json", compact);
  WriteFile(dir_ + "/pretty.json", pretty);
  // This script takes file paths, not a count and a folder, and holds both styles to the same
  // expected tree.
  EXPECT_TRUE(
      RunPython(dir_, script, dir_ + "/compact.json " + dir_ + "/pretty.json"))
      << compact << "\n"
      << pretty;
}

}  // namespace
}  // namespace firebase
