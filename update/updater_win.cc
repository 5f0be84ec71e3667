// The updater's thread, its checks, and the start of the setup program at
// close (update/updater.h).
#include <windows.h>

#include <process.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update/feed_rules.h"
#include "update/feed_signature.h"
#include "update/http_fetch.h"
#include "update/install_origin.h"
#include "update/staging_folder.h"
#include "update/update_feed.h"
#include "update/update_settings.h"
#include "update/update_state.h"
#include "update/update_url.h"
#include "update/updater.h"
#include "util/app_data_dir.h"
#include "util/app_local_data_folder_win.h"
#include "util/extended_length_path_win.h"
#include "util/log.h"
#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace orvella::update {
namespace {

using firebase::LogAtInfo;
using firebase::LogAtWarning;

// The state file's name in the app's own local data folder, beside the
// staging folder.
constexpr wchar_t kStateFileName[] = L"update-state.txt";
// ReadState makes one read of at most this many bytes, so whatever lies beyond the first 4096
// never reaches the parser.
constexpr size_t kMaxStateSize = 4096;
// The signature file is 64 bytes; anything longer is not one.
constexpr uint64_t kMaxSignatureFetch = 1024;
// How long the close waits for the thread to end after cancelling its
// download: a blocked system call returns within that.
constexpr DWORD kStopWaitMs = 10000;

constexpr char kArchitecture[] =
#if defined(_M_ARM64) || defined(__aarch64__)
    "arm64";
#else
    "x64";
#endif

std::string Utf8(const std::wstring& text) {
  return firebase::NativeToUtf8(text.c_str(), static_cast<int>(text.size()));
}

// Handed to ReadUpdateSettings as its way to look up variables; nullopt stands for a variable that
// is not set.
std::optional<std::string> EnvironmentValue(const char* name) {
  const std::wstring wide = firebase::Utf8ToNative(name);
  wchar_t value[64];
  const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), value, 64);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    return std::nullopt;
  }
  // On success the call returns the length without the terminator, at most 63 here. When the
  // buffer is too small it returns the size needed with the terminator, so a value of 64
  // characters gives 65 and ends up here, with |value| unusable.
  if (length >= 64) return std::string("(too long)");
  return Utf8(std::wstring(value, length));
}

int64_t SecondsSince1970() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  // A clock one second past the start of 1970 reads 116444736010000000 ticks, which divides to
  // 11644473601 and comes out as 1; fractions of a second are dropped.
  const uint64_t ticks =
      (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns from 1601; 11644473600 s lie between.
  return static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll;
}

// The app's own local data folder, made when missing; empty when it cannot
// be found or made (the log says why).
std::wstring MadeAppFolder(const std::wstring& app_id) {
  std::string error;
  const std::wstring folder = AppLocalDataFolder(app_id, &error);
  if (folder.empty() ||
      !firebase::EnsureDirectory(ExtendedLengthPath(folder), &error)) {
    LogAtWarning("Updater: off: the app's folder cannot be used: %s.",
                 error.c_str());
    return std::wstring();
  }
  // The plain path goes back, not the extended-length form, so the code that opens files below it
  // converts the path at each call.
  return folder;
}

// Says what became of the staging folder of builds before the app's own
// folder.
void RemoveEarlierFolder(const std::wstring& app_id) {
  std::string detail;
  switch (RemoveEarlierStagingFolder(app_id, &detail)) {
    case EarlierStagingFolder::kNone:
      break;
    case EarlierStagingFolder::kRemoved:
      LogAtInfo("Updater: removed the staging folder of earlier builds (%s).",
                detail.c_str());
      break;
    case EarlierStagingFolder::kKept:
      LogAtInfo(
          "Updater: left the staging folder of earlier builds as it is: %s.",
          detail.c_str());
      break;
  }
}

// The state file (update-state.txt in the app's folder): written whole (a
// new file renamed over the old one), read whole; a missing one is the
// empty state.
UpdateState ReadState(const std::wstring& path) {
  ScopedFileHandle file(::CreateFileW(
      ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Any failure to open counts as the empty state, as does a failed read below; callers cannot
  // tell these from a missing file.
  if (!file.IsValid()) return UpdateState{};
  std::vector<char> text(kMaxStateSize);
  DWORD read = 0;
  if (!::ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size()),
                  &read, nullptr)) {
    return UpdateState{};
  }
  return ParseUpdateState(std::string_view(text.data(), read));
}

bool WriteState(const std::wstring& path, const UpdateState& state) {
  // The new file lies beside the old one, so the rename stays within one folder. A failure before
  // the rename leaves the old state untouched.
  const std::wstring partial = ExtendedLengthPath(path + L".partial");
  const std::string text = FormatUpdateState(state);
  {
    // Share mode 0 keeps others out while the file is half written, and the inner block closes the
    // handle before the move, which would otherwise fail on the open file. CREATE_ALWAYS empties a
    // leftover from an interrupted write.
    ScopedFileHandle file(::CreateFileW(partial.c_str(), GENERIC_WRITE, 0,
                                        nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file.IsValid() ||
        !::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()),
                     &written, nullptr) ||
        written != text.size()) {
      return false;
    }
  }
  return ::MoveFileExW(partial.c_str(), ExtendedLengthPath(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Whatever the thread and the close share; outlives the updater when the
// thread does not end in time (the process's exit ends it).
struct Shared {
  UpdaterConfig config;
  // Written by the thread before its first check; read by the close once
  // the thread has ended.
  UpdateSettings settings;
  std::wstring app_folder;  // the app's own local data folder
  std::wstring state_path;  // the state file in it
  // Set once by Stop and never reset, so a wait that begins after the close has started returns at
  // once too.
  ScopedKernelHandle stop;
  std::mutex lock;
  // Not owned: the client belongs to Run's local pointer. Null until OpenFetch registers it and
  // again once the check loop has ended.
  HttpFetch* fetch = nullptr;           // guarded by lock
  // Set by Check only after the whole download has passed, and taken out by InstallAtClose. While
  // it is set, Run makes no further checks.
  std::unique_ptr<StagedSetup> staged;  // guarded by lock
  // Tells OpenFetch that Stop has already been here and found no client to cancel.
  bool stopping = false;                // guarded by lock
};

class CheckingUpdater final : public Updater {
 public:
  explicit CheckingUpdater(std::unique_ptr<Shared> shared)
      : shared_(std::move(shared)) {}
  ~CheckingUpdater() override { Stop(); }

  bool Start();
  void InstallAtClose() override;

 private:
  static unsigned __stdcall ThreadMain(void* shared) noexcept;
  void Stop();

  // The thread works on this object through a raw pointer, so it may be freed only after the
  // thread has ended. Null once Stop has given up on the thread.
  std::unique_ptr<Shared> shared_;
  ScopedKernelHandle thread_;
};

// ---- The thread.

// False when the stop event came first.
bool Wait(Shared& shared, unsigned seconds) {
  // A failed wait also reads as a stop, so the loop in Run cannot spin on a bad handle. The
  // product is 32 bits wide: |seconds| must stay at or below 4294967, about 49 days.
  return ::WaitForSingleObject(shared.stop.Get(), seconds * 1000u) ==
         WAIT_TIMEOUT;
}

// Whether this copy may update at all; says why not, once.
bool ThisCopyUpdates(const Shared& shared, AppVersion* running) {
  if (!shared.settings.enabled) {
    LogAtInfo("Updater: off (ORVELLA_UPDATES is 0).");
    return false;
  }
  const std::wstring folder = RunningExecutableFolder();
  const std::optional<std::wstring> installed =
      PerUserInstallFolder(shared.config.app_id);
  if (!installed || !SameFolder(*installed, folder)) {
    LogAtInfo(
        "Updater: this copy (%s) was not installed by the per-user setup "
        "program; its updates are left to whoever installed it.",
        Utf8(folder).c_str());
    return false;
  }
  // |*running| is written only on the way to true; the refusals leave it as it was.
  const std::optional<AppVersion> version = RunningVersion();
  if (!version) {
    LogAtWarning("Updater: off: the executable has no version record.");
    return false;
  }
  *running = *version;
  return true;
}

// Asked before each check, so a policy set while the app runs takes effect at the next one. Run
// then leaves its loop, and lifting the policy helps only after a restart.
bool OffByPolicy(const Shared& shared) {
  const std::optional<std::wstring> key =
      UpdatesOffByPolicy(shared.config.policy_key);
  if (key) {
    LogAtInfo("Updater: off by policy (%s, Updates = 0).", Utf8(*key).c_str());
  }
  return key.has_value();
}

// Fetches |url| whole into |*body|.
bool FetchWhole(HttpFetch& fetch, const UpdateUrl& url, uint64_t max_bytes,
                unsigned seconds, std::string* body, std::string* error) {
  // The pieces are appended, so |*body| must come in empty, and after a failure it may hold part
  // of the answer. The size limit is left to the fetch.
  return fetch.Fetch(
      url, max_bytes, seconds,
      [body](const uint8_t* data, size_t size) {
        body->append(reinterpret_cast<const char*>(data), size);
        return true;
      },
      error);
}

// One check: the feed, its signature, its rules, the download.
void Check(Shared& shared, HttpFetch& fetch, const AppVersion& running) {
  std::string error;
  const std::optional<UpdateUrl> feed_url =
      ParseUpdateUrl(shared.config.feed_url, &error);
  if (!feed_url) {
    LogAtWarning("Updater: off: the feed's address does not do: %s.",
                 error.c_str());
    return;
  }
  const unsigned timeout = shared.settings.timeout_seconds;
  std::string feed_text;
  std::string signature;
  // The signature is requested only when the feed has arrived, and each of the two fetches gets
  // the full timeout.
  if (!FetchWhole(fetch, *feed_url, kMaxFeedSize, timeout, &feed_text,
                  &error) ||
      !FetchWhole(fetch, SiblingUrl(*feed_url, "update.json.sig"),
                  kMaxSignatureFetch, timeout, &signature, &error)) {
    LogAtWarning(
        "Updater: no update: the feed could not be fetched from "
        "%s: %s.",
        feed_url->Text().c_str(), error.c_str());
    return;
  }
  // The signature covers the feed's bytes as received, so it is checked before anything is parsed;
  // the size, hash and path used below all come from text that passed here.
  if (!VerifyFeedSignature(shared.config.public_key, feed_text, signature,
                           &error)) {
    LogAtWarning("Updater: refused the feed: %s.", error.c_str());
    return;
  }
  const std::optional<UpdateFeed> feed = ParseUpdateFeed(feed_text, &error);
  if (!feed) {
    LogAtWarning("Updater: refused the feed: %s.", error.c_str());
    return;
  }
  RunningCopy copy;
  copy.app_id = Utf8(shared.config.app_id);
  copy.architecture = kArchitecture;
  copy.version = running;
  copy.now = SecondsSince1970();
  // Read afresh for each check; SettleLastAttempt has by then recorded a version whose setup did
  // not take, and JudgeFeed gets it here.
  copy.failed = ReadState(shared.state_path).failed;
  copy.max_setup_size = shared.settings.max_setup_size;
  const FeedJudgement judgement = JudgeFeed(*feed, copy);
  // The usual outcome, hence a plain note in the log; every other verdict but an offer is a
  // warning.
  if (judgement.verdict == FeedVerdict::kNotNewer) {
    LogAtInfo("Updater: up to date: %s.", judgement.reason.c_str());
    return;
  }
  if (judgement.verdict != FeedVerdict::kOffersUpdate) {
    LogAtWarning("Updater: refused the feed: %s.", judgement.reason.c_str());
    return;
  }
  const std::string version = FormatAppVersion(feed->version);
  // Opened only once there is something to download, so a check that finds nothing new does not
  // touch the staging folder.
  std::unique_ptr<StagingFolder> staging =
      StagingFolder::Open(shared.app_folder, &error);
  if (!staging) {
    LogAtWarning("Updater: version %s not staged: %s.", version.c_str(),
                 error.c_str());
    return;
  }
  LogAtInfo("Updater: %s; downloading it.", judgement.reason.c_str());
  const UpdateUrl setup_url = SiblingUrl(*feed_url, feed->setup_path);
  // The setup program is far larger than the feed, so its time limit is a multiple: a timeout of
  // 30 seconds and a factor of 20 would allow 600 seconds.
  const unsigned total = timeout * shared.settings.download_timeouts;
  // Stage is given the size and hash the feed promised and drives the download through the
  // callback. The callback holds references to locals of this function, so it must not be kept
  // beyond the call.
  std::unique_ptr<StagedSetup> staged = staging->Stage(
      feed->version, feed->setup_size, feed->setup_sha256,
      [&](const StagingFolder::Receiver& receiver, std::string* failure) {
        return fetch.Fetch(setup_url, feed->setup_size, total, receiver,
                           failure);
      },
      &error);
  if (!staged) {
    LogAtWarning("Updater: refused the download of version %s from %s: %s.",
                 version.c_str(), setup_url.Text().c_str(), error.c_str());
    return;
  }
  LogAtInfo(
      "Updater: version %s downloaded and checked; it is installed "
      "when the app closes.",
      version.c_str());
  // The lock is taken only to hand over the result. Holding it during the download would block
  // Stop just when it needs the lock to cancel.
  std::lock_guard<std::mutex> hold(shared.lock);
  shared.staged = std::move(staged);
}

// Opens the HTTP client, and makes it the one the close cancels.
std::unique_ptr<HttpFetch> OpenFetch(Shared& shared,
                                     const AppVersion& running) {
  // For an app named App at version text 1.2 on x64 this gives "App/1.2 (Windows; x64)".
  const std::wstring agent = shared.config.app_name + L"/" +
                             firebase::Utf8ToNative(FormatAppVersion(running)) +
                             L" (Windows; " +
                             firebase::Utf8ToNative(kArchitecture) + L")";
  std::string error;
  std::unique_ptr<HttpFetch> fetch =
      HttpFetch::Open(agent, shared.settings.timeout_seconds, &error);
  if (!fetch) {
    LogAtWarning("Updater: off: %s.", error.c_str());
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(shared.lock);
  // Stop sets |stopping| and looks at |fetch| under this same lock. Either it comes later and
  // cancels the client registered here, or it came first and the client is dropped unused.
  if (shared.stopping) return nullptr;
  shared.fetch = fetch.get();
  return fetch;
}

// Settles what the last close attempted.
void SettleLastAttempt(const Shared& shared, const AppVersion& running) {
  // InstallAtClose records the version whose setup it started; comparing that with the version now
  // running shows whether it took. This must precede the first check, which reads |failed| from
  // the file.
  const UpdateState before = ReadState(shared.state_path);
  const UpdateState after = AfterStart(before, running);
  if (after == before) return;
  if (after.failed != before.failed) {
    LogAtWarning(
        "Updater: version %s did not install; it is not tried "
        "again until a newer one is published.",
        FormatAppVersion(*after.failed).c_str());
  }
  WriteState(shared.state_path, after);
}

// The thread's whole life. The settings come first because even the first delay is one of them,
// and a copy that may not update returns before any folder is made or any client opened.
void Run(Shared& shared) {
  std::string notes;
  shared.settings = ReadUpdateSettings(&EnvironmentValue, &notes);
  if (!notes.empty()) LogAtWarning("Updater: %s", notes.c_str());
  if (!Wait(shared, shared.settings.first_check_delay_seconds)) return;
  AppVersion running;
  if (!ThisCopyUpdates(shared, &running)) return;
  shared.app_folder = MadeAppFolder(shared.config.app_id);
  if (shared.app_folder.empty()) return;
  shared.state_path = shared.app_folder + L"\\" + kStateFileName;
  SettleLastAttempt(shared, running);
  std::unique_ptr<HttpFetch> fetch = OpenFetch(shared, running);
  if (!fetch) return;
  bool earlier_folder_done = false;
  do {
    if (OffByPolicy(shared)) break;
    if (!earlier_folder_done) {
      // Once a run, where updates are on.
      RemoveEarlierFolder(shared.config.app_id);
      earlier_folder_done = true;
    }
    bool staged_already = false;
    {
      // Held just for this look, and released before Check, which takes the lock itself and would
      // deadlock otherwise.
      std::lock_guard<std::mutex> hold(shared.lock);
      staged_already = shared.staged != nullptr;
    }
    if (!staged_already) Check(shared, *fetch, running);
  } while (Wait(shared, shared.settings.check_interval_seconds));
  // The pointer is cleared under the lock before |fetch| is destroyed on return (locals go in
  // reverse order, so the lock is released first). Stop therefore finds either a live client or
  // none.
  std::lock_guard<std::mutex> hold(shared.lock);
  shared.fetch = nullptr;
}

// An exception leaving a thread's function would end the whole process, so it is caught and logged
// here, and the app runs on without updates.
unsigned __stdcall CheckingUpdater::ThreadMain(void* shared) noexcept {
  try {
    Run(*static_cast<Shared*>(shared));
  } catch (...) {
    LogAtWarning("Updater: stopped by an unexpected failure.");
  }
  return 0;
}

// _beginthreadex returns 0 on failure, which leaves |thread_| invalid; Stop then has nothing to
// wait for.
bool CheckingUpdater::Start() {
  thread_.Reset(reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, &ThreadMain, shared_.get(), 0, nullptr)));
  return thread_.IsValid();
}

// ---- The main thread.

void CheckingUpdater::Stop() {
  // Runs twice when InstallAtClose is followed by the destructor; the second call returns here,
  // since the first one reset |thread_|.
  if (!thread_.IsValid()) return;
  {
    // The thread may be in a download or in Wait, so both are interrupted: Cancel for the one, the
    // event for the other.
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->stopping = true;
    if (shared_->fetch != nullptr) shared_->fetch->Cancel();
  }
  ::SetEvent(shared_->stop.Get());
  if (::WaitForSingleObject(thread_.Get(), kStopWaitMs) != WAIT_OBJECT_0) {
    // Still in a system call: what it uses stays until the process ends.
    LogAtWarning("Updater: the check did not stop in time; abandoned.");
    // Leaked on purpose: freeing it would pull the lock, the event and the settings from under a
    // running thread. The null |shared_| also tells InstallAtClose to do nothing.
    static_cast<void>(shared_.release());
  }
  // Closes the handle only; an abandoned thread keeps running.
  thread_.Reset();
}

// The quotes keep a path with spaces in one piece: for C:\My App\setup.exe and process 1234 the
// result is "C:\My App\setup.exe" /S /UPDATER=1234.
std::wstring SetupCommandLine(const StagedSetup& staged) {
  return L"\"" + staged.path() + L"\" /S /UPDATER=" +
         std::to_wstring(::GetCurrentProcessId());
}

// Stops the thread first, so that nothing is still being staged and the fields the thread wrote
// can be read without the lock.
void CheckingUpdater::InstallAtClose() {
  Stop();
  if (!shared_) return;
  std::unique_ptr<StagedSetup> staged;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    staged = std::move(shared_->staged);
  }
  if (!staged) return;
  const std::string version = FormatAppVersion(staged->version());
  std::string error;
  // The folder may have lain on disk for hours since the download, so its contents are looked at
  // again just before the start. It also becomes the setup program's working directory.
  if (!HoldsOnly(staged->folder(), *staged, &error)) {
    LogAtWarning("Updater: version %s not installed: %s.", version.c_str(),
                 error.c_str());
    return;
  }
  // No attempt is recorded on this path, so the next start does not take the version for one that
  // failed.
  if (AnotherCopyRuns()) {
    LogAtInfo(
        "Updater: version %s is installed when the last copy of the "
        "app that runs closes.",
        version.c_str());
    return;
  }
  // CreateProcessW may write into the command line, so it needs a buffer of its own. The program's
  // path is passed separately, which spares Windows from guessing it from the command line.
  std::wstring command_line = SetupCommandLine(*staged);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(staged->path().c_str(), command_line.data(), nullptr,
                        nullptr, FALSE, 0, nullptr, staged->folder().c_str(),
                        &startup, &process)) {
    LogAtWarning(
        "Updater: the setup program of version %s could not be "
        "started (error %lu); the installed version stays.",
        version.c_str(), ::GetLastError());
    return;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Recorded only after the process has started, so a failed start does not count as an attempt.
  // Reading the state first keeps its other fields. |state_path| is set by now, since Run fills it
  // before any check can stage a setup.
  UpdateState state = ReadState(shared_->state_path);
  state.attempted = staged->version();
  WriteState(shared_->state_path, state);
  LogAtInfo("Updater: installing version %s (%s).", version.c_str(),
            Utf8(staged->path()).c_str());
}

}  // namespace

// Returns null when the event or the thread cannot be made; the caller then has no updater. On
// success the checks run on their own until InstallAtClose or the destructor stops them.
std::unique_ptr<Updater> StartUpdater(const UpdaterConfig& config) {
  auto shared = std::make_unique<Shared>();
  shared->config = config;
  // Manual reset, initially not set.
  shared->stop.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!shared->stop.IsValid()) return nullptr;
  auto updater = std::make_unique<CheckingUpdater>(std::move(shared));
  if (!updater->Start()) return nullptr;
  return updater;
}

}  // namespace orvella::update
