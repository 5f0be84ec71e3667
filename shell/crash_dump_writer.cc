/*
 * Hands one dump from a calling thread to a worker thread through two manual-reset events. Write
 * stores the target, makes the worker if there is none, sets request_ and waits on done_, while
 * Serve does its loading first, waits on request_, fills outcome_ and sets done_. The plain fields
 * need no lock because each is written before the event that passes it on.
 */
#include "shell/crash_dump_writer.h"

#include "shell/crash_dump_folder.h"

std::unique_ptr<CrashDumpWriter> CrashDumpWriter::Start(std::wstring app_id) {
  std::unique_ptr<CrashDumpWriter> writer(
      new CrashDumpWriter(std::move(app_id)));
  writer->request_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  writer->done_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!writer->request_.IsValid() || !writer->done_.IsValid()) return nullptr;
  return writer;
}

CrashDumpWriter::CrashDumpWriter(std::wstring app_id)
    : app_id_(std::move(app_id)) {}

CrashDumpWriter::~CrashDumpWriter() {
  if (abandoned_) {
    (void)thread_.Take();
    return;
  }
  if (!thread_made_.load()) return;
  // Set before the event, so that Serve, once woken, returns without a dump. After a finished
  // Write, Serve is already past that check and only its exit is awaited.
  stopping_ = true;
  ::SetEvent(request_.Get());
  ::WaitForSingleObject(thread_.Get(), INFINITE);
}

void CrashDumpWriter::Prepare() { StartThread(INFINITE); }

bool CrashDumpWriter::StartThread(DWORD wait_ms) {
  if (thread_claimed_.exchange(true)) {
    // Another call makes it, or made it: wait for its result.
    const ULONGLONG start = ::GetTickCount64();
    // With wait_ms 5000 and start 1000, polling ends at tick 6000 at the latest.
    while (!thread_made_.load() && !thread_failed_.load() &&
           (wait_ms == INFINITE || ::GetTickCount64() - start < wait_ms)) {
      ::Sleep(1);
    }
    return thread_made_.load();
  }
  thread_.Reset(::CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr));
  if (!thread_.IsValid()) {
    // Releases the pollers above; thread_claimed_ stays true, so creation is not tried again.
    thread_failed_.store(true);
    return false;
  }
  // Stored only after thread_ is valid, since the destructor waits on that handle once it sees the
  // flag.
  thread_made_.store(true);
  return true;
}

bool CrashDumpWriter::Write(const CrashDumpTarget& target, DWORD timeout_ms,
                            CrashDumpOutcome* outcome) {
  target_ = target;
  if (!StartThread(timeout_ms)) {
    *outcome = {false, CrashLineStart(target.kind, target.code) +
                           "; no crash dump written: the thread that writes "
                           "it cannot be made\n"};
    return true;
  }
  ::SetEvent(request_.Get());
  if (::WaitForSingleObject(done_.Get(), timeout_ms) != WAIT_OBJECT_0) {
    // outcome_ is not copied here, as the thread may still be writing it.
    abandoned_ = true;
    return false;
  }
  *outcome = outcome_;
  return true;
}

DWORD WINAPI CrashDumpWriter::ThreadMain(void* writer) noexcept {
  static_cast<CrashDumpWriter*>(writer)->Serve();
  return 0;
}

void CrashDumpWriter::Serve() {
  const DumpFunctions functions = DumpFunctions::Load();
  std::wstring folder;
  std::string error;
  // An exception leaving Serve would reach the noexcept ThreadMain and terminate the process. On
  // failure folder stays empty, which later selects the line carrying error.
  try {
    folder = CrashDumpFolderPath(app_id_, &error);
  } catch (...) {
    error = "out of memory";
  }
  ::WaitForSingleObject(request_.Get(), INFINITE);
  if (stopping_) return;
  try {
    outcome_ =
        folder.empty()
            ? CrashDumpOutcome{false,
                               CrashLineStart(target_.kind, target_.code) +
                                   "; no crash dump written: " + error + "\n"}
            : WriteCrashDump(functions, target_, folder, app_id_, nullptr);
  } catch (...) {
    outcome_ = {false, CrashLineStart(target_.kind, target_.code) +
                           "; no crash dump written: out of memory\n"};
  }
  ::SetEvent(done_.Get());
}
