#include "shell/crash_dump_writer.h"

#include <fstream>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "util/testing/local_app_data_override.h"
#include "util/text_conversion.h"

namespace {

constexpr DWORD kTestException = 0xE0000001;
// Wine's dbghelp can take long over a dump; Windows writes it in well under
// a second.
constexpr DWORD kDumpTimeoutMs = 300000;
constexpr char kWrittenTo[] = "; crash dump written to ";

// Whether the writer is prepared (its thread made, the helper library
// loaded) before it is used, as the host does once its window is shown;
// otherwise the first dump prepares it.
class CrashDumpWriterTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    writer_ = CrashDumpWriter::Start(L"crash-dump-writer-test");
    ASSERT_NE(writer_, nullptr);
    if (GetParam()) writer_->Prepare();
  }

  firebase::testing::ScopedPrivateLocalAppData app_data_;
  std::unique_ptr<CrashDumpWriter> writer_;
};

TEST_P(CrashDumpWriterTest, WritesAWholeDumpAndNamesIt) {
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = kTestException;
  CONTEXT context = {};
  ::RtlCaptureContext(&context);
  EXCEPTION_POINTERS exception = {&record, &context};

  CrashDumpTarget target;
  target.process = ::GetCurrentProcess();
  target.process_id = ::GetCurrentProcessId();
  target.exception_pointers = reinterpret_cast<uint64_t>(&exception);
  target.thread_id = ::GetCurrentThreadId();
  target.code = kTestException;
  CrashDumpOutcome outcome;
  ASSERT_TRUE(writer_->Write(target, kDumpTimeoutMs, &outcome));
  EXPECT_TRUE(outcome.written) << outcome.line;
  const size_t at = outcome.line.find(kWrittenTo);
  ASSERT_NE(at, std::string::npos) << outcome.line;
  EXPECT_EQ(outcome.line.rfind("Crashed with exception 0xE0000001", 0), 0u);
  std::string path = outcome.line.substr(at + sizeof(kWrittenTo) - 1);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(path.back(), '\n');
  path.pop_back();

  const std::wstring native = firebase::Utf8ToNative(path);
  std::ifstream dump(native.c_str(), std::ios::binary);
  char signature[4] = {};
  dump.read(signature, sizeof(signature));
  EXPECT_EQ(std::string(signature, sizeof(signature)), "MDMP") << path;
  EXPECT_EQ(::GetFileAttributesW((native + L".partial").c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(path.find("\\crash-dump-writer-test\\crashes\\"
                      "crash-dump-writer-test-000001-"),
            std::string::npos)
      << path;
}

// A writer that never writes ends its thread, if it made one, when destroyed
// (a hang here times the test out).
TEST_P(CrashDumpWriterTest, EndsItsThreadWhenUnused) { writer_.reset(); }

INSTANTIATE_TEST_SUITE_P(HelperLoadedFirstOrNot, CrashDumpWriterTest,
                         ::testing::Bool());

}  // namespace
