/*
 * Launches a helper process that shares a block of memory and two events with this one, and asks
 * it for a crash dump through them. Start makes the shared objects inheritable, writes their
 * handle values into the block and passes only those handles on. Dump and the destructor write a
 * command into the block before they set request_, since the watcher reads it as soon as it wakes.
 * An atomic exchange on the block's decision settles whether a dump that finishes near the timeout
 * counts.
 */
#include "shell/crash_watcher.h"

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <new>

namespace {

std::string ErrorCode(DWORD code) {
  return " (error " + std::to_string(code) + ")";
}

// Copies |text| into |out| of |size| characters, NUL-ended; false when it
// does not fit.
bool CopyText(const std::wstring& text, wchar_t* out, size_t size) {
  // Equal length is refused too, as the NUL needs a place: a buffer of 256 takes at most 255
  // characters.
  if (text.size() >= size) return false;
  wmemcpy(out, text.c_str(), text.size() + 1);
  return true;
}

HANDLE InheritableEvent() {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return ::CreateEventW(&inherit, FALSE, FALSE, nullptr);
}

// The attribute list that lets the child inherit |handles| and no other
// handle of this process.
class InheritedHandles {
 public:
  InheritedHandles(HANDLE* handles, size_t count) {
    // The first call is expected to fail: it only reports in size the bytes a list of one
    // attribute needs.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.reset(new (std::nothrow) char[size]);
    if (!storage_) return;
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    // Separate from list_, because an initialized list must be deleted even when the update below
    // fails.
    initialized_ = true;
    // The list keeps a pointer to the caller's array, which must therefore outlive this object.
    if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                    handles, count * sizeof(HANDLE), nullptr,
                                    nullptr)) {
      list_ = list;
    }
  }
  ~InheritedHandles() {
    if (initialized_) {
      ::DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()));
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // Null when the list could not be made.
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::unique_ptr<char[]> storage_;
  bool initialized_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

std::unique_ptr<CrashWatcher> CrashWatcher::Start(const std::wstring& program,
                                                  const std::wstring& app_id,
                                                  const std::wstring& folder,
                                                  std::string* error) {
  std::unique_ptr<CrashWatcher> watcher(new CrashWatcher());
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  watcher->mapping_.Reset(
      ::CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0,
                           sizeof(CrashWatcherBlock), nullptr));
  if (!watcher->mapping_.IsValid()) {
    *error = "cannot share memory with it" + ErrorCode(::GetLastError());
    return nullptr;
  }
  watcher->view_.Reset(::MapViewOfFile(watcher->mapping_.Get(),
                                       FILE_MAP_ALL_ACCESS, 0, 0,
                                       sizeof(CrashWatcherBlock)));
  if (!watcher->view_.IsValid()) {
    *error = "cannot share memory with it" + ErrorCode(::GetLastError());
    return nullptr;
  }
  CrashWatcherBlock* block = new (watcher->view_.Get()) CrashWatcherBlock();
  watcher->block_ = block;

  HANDLE host = nullptr;
  // GetCurrentProcess gives a pseudo-handle, which in the watcher would mean the watcher itself,
  // so a real, inheritable handle with limited rights is made.
  if (!::DuplicateHandle(
          ::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(),
          &host, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE,
          TRUE, 0)) {
    *error = "cannot open this process for it" + ErrorCode(::GetLastError());
    return nullptr;
  }
  watcher->host_process_.Reset(host);
  watcher->request_.Reset(InheritableEvent());
  watcher->done_.Reset(InheritableEvent());
  if (!watcher->request_.IsValid() || !watcher->done_.IsValid()) {
    *error = "cannot make its events" + ErrorCode(::GetLastError());
    return nullptr;
  }
  if (!CopyText(app_id, block->app_id, std::size(block->app_id)) ||
      !CopyText(folder, block->folder, std::size(block->folder))) {
    *error = "the crashes folder's path is too long";
    return nullptr;
  }
  // An inherited handle has the same value in the child, so these are stored as they are. The
  // watcher reads them at its start, hence before CreateProcessW.
  block->host_process = reinterpret_cast<uint64_t>(host);
  block->request = reinterpret_cast<uint64_t>(watcher->request_.Get());
  block->done = reinterpret_cast<uint64_t>(watcher->done_.Get());

  HANDLE handles[] = {watcher->mapping_.Get(), host, watcher->request_.Get(),
                      watcher->done_.Get()};
  InheritedHandles inherited(handles, std::size(handles));
  if (inherited.list() == nullptr) {
    *error =
        "cannot limit the handles it inherits" + ErrorCode(::GetLastError());
    return nullptr;
  }
  wchar_t argument[32];
  // A handle of 0x1a4 gives " 1a4". The watcher parses what follows the last space, so spaces in
  // the program's path do not disturb it.
  swprintf(argument, std::size(argument), L" %llx",
           static_cast<unsigned long long>(
               reinterpret_cast<uintptr_t>(watcher->mapping_.Get())));
  std::wstring command_line = L"\"" + program + L"\"" + argument;
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup);
  // No standard handles: the watcher writes nothing, and must not keep the
  // host's output pipes open after the host ends.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.lpAttributeList = inherited.list();
  PROCESS_INFORMATION started = {};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                        TRUE, EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS,
                        nullptr, nullptr, &startup.StartupInfo, &started)) {
    *error = "cannot start it" + ErrorCode(::GetLastError());
    return nullptr;
  }
  ::CloseHandle(started.hThread);
  // Set only once the process exists: the destructor takes a valid process_ to mean there is a
  // watcher to stop.
  watcher->process_.Reset(started.hProcess);
  return watcher;
}

CrashWatcher::~CrashWatcher() {
  // After a failed Start block_ may still be null, so the rest needs this check.
  if (!process_.IsValid()) return;
  block_->command = CrashWatcherBlock::kStop;
  ::SetEvent(request_.Get());
  if (::WaitForSingleObject(process_.Get(), kStopWaitMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_.Get(), 1);
  }
}

bool CrashWatcher::IsRunning() const noexcept {
  return ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

const char* CrashWatcher::Dump(EXCEPTION_POINTERS* pointers, CrashKind kind,
                               DWORD timeout_ms) noexcept {
  block_->kind = static_cast<uint32_t>(kind);
  block_->code = pointers->ExceptionRecord->ExceptionCode;
  block_->thread_id = ::GetCurrentThreadId();
  block_->exception_pointers = reinterpret_cast<uint64_t>(pointers);
  block_->command = CrashWatcherBlock::kDump;
  ::SetEvent(request_.Get());
  // The watcher exits soon after setting done_, so both may be signalled; the wait then reports
  // the lower index, and done_ must come first to count as success.
  HANDLE ends[] = {done_.Get(), process_.Get()};
  DWORD result = ::WaitForMultipleObjects(2, ends, FALSE, timeout_ms);
  // The exchange returns the former value: kUndecided means the host has now given up and the
  // watcher will drop its dump, kKept that the watcher was first.
  if (result != WAIT_OBJECT_0 &&
      ::InterlockedCompareExchange(
          &block_->decision, CrashWatcherBlock::kGivenUp,
          CrashWatcherBlock::kUndecided) == CrashWatcherBlock::kKept) {
    // The dump is whole and being named: its line follows at once.
    result = ::WaitForMultipleObjects(2, ends, FALSE, timeout_ms);
  }
  if (result != WAIT_OBJECT_0) return nullptr;
  // The returned pointer is into view_, so it is valid only while this object lives.
  block_->line[sizeof(block_->line) - 1] = '\0';
  return block_->line;
}
