/*
 * Plays the UI side of a scripted run on Windows. The exported hooks at the end forward to one
 * process-wide Run, which records events as transcript and probe lines and, after an engine's
 * first frame, loads the script. A timer on a message-only window then calls Tick from the main
 * thread's message loop; it executes commands in order and holds the next one back while a reply
 * or a wait is outstanding. Everything shares Run's state without a lock, so the hooks and the
 * loop must stay on the main thread. EngineCreated has to come first, because it resets what
 * belongs to the previous engine.
 */
#include "util/win32_handle_win.h"

#include <stdio.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>

#include "standin/engine/deliberate_crash.h"
#include "standin/engine/engine_script.h"
#include "standin/engine/platform.h"
#include "standin/engine/scripted_run.h"
#include "standin/engine/standin_control.h"
#include "standin/engine/task_queue.h"

namespace standin {
namespace scripted_run {
namespace {

constexpr wchar_t kScriptVariable[] = L"ORVELLA_ENGINE_SCRIPT";
constexpr wchar_t kTranscriptVariable[] = L"ORVELLA_ENGINE_TRANSCRIPT";
constexpr wchar_t kProbeVariable[] = L"ORVELLA_ENGINE_PROBE";
constexpr wchar_t kScriptWindowClass[] = L"OrvellaStandinEngineScript";
// Counted from the moment a message is queued. The first check at or after 2000 ms writes the send
// off as unanswered, and the script moves on.
constexpr ULONGLONG kReplyTimeoutMs = 2000;
// The shortest period SetTimer accepts. WM_TIMER yields to other messages, so this is a lower
// bound between ticks and not a steady rate.
constexpr UINT kTickMs = 10;
constexpr UINT_PTR kTickTimer = 1;
// How many sends a tick delivers at once (running the engine's queued tasks
// itself) instead of leaving each to the next tick: a script of many
// requests then goes at the host's pace, and the message loop still runs
// between ticks.
constexpr int kDeliveriesPerTick = 64;
constexpr size_t kViewLines = 16;
constexpr size_t kViewLineLength = 120;

// Looks the module up by an address inside it, which gives the right handle whether this code is
// linked into the executable or a DLL. The reference count is left unchanged, so there is nothing
// to free.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// The value of an environment variable; empty when unset.
std::wstring Environment(const wchar_t* name) {
  // With no buffer the call returns the size including the terminator, and the second call returns
  // the length without it. For the value "abc" that is 4, then 3, so the final resize drops the
  // terminator.
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, &value[0], size));
  return value;
}

std::wstring ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, &path[0],
                                              static_cast<DWORD>(path.size()));
    // A truncated path reports the full buffer size, so only a smaller length proves that the path
    // fitted. Otherwise the buffer doubles, 260 to 520 and so on. A failed call returns 0 and
    // yields an empty path.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// An empty path counts as relative. A leading slash or a drive letter does not, so "\data" and
// "C:data" are both left as they are, although Windows resolves them against the current drive or
// directory.
bool IsRelative(const std::wstring& path) {
  if (path.empty()) return true;
  if (path[0] == L'\\' || path[0] == L'/') return false;
  return !(path.size() >= 2 && path[1] == L':');
}

// The app's name: the executable's file name without its extension.
std::wstring AppName() {
  std::wstring path = ExecutablePath();
  const size_t slash = path.find_last_of(L"\\/");
  std::wstring name =
      slash == std::wstring::npos ? path : path.substr(slash + 1);
  // Only the last extension goes: "C:\app\demo.v2.exe" gives "demo.v2".
  const size_t dot = name.find_last_of(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// Maps each byte to one character without decoding UTF-8, so it cannot fail on malformed text.
// Going through unsigned char keeps byte 0xE9 at 0x00E9 instead of sign-extending it.
std::wstring Widen(const std::string& text) {
  std::wstring wide;
  for (unsigned char c : text) wide += static_cast<wchar_t>(c);
  return wide;
}

int64_t FileTimeTo100ns(const FILETIME& time) {
  return (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

int64_t MillisecondsSinceProcessCreation() {
  FILETIME creation, exit_time, kernel, user, now;
  ::GetProcessTimes(::GetCurrentProcess(), &creation, &exit_time, &kernel,
                    &user);
  ::GetSystemTimeAsFileTime(&now);
  // Both times are in units of 100 ns, 10000 to the millisecond: a difference of 2500000 is 250
  // ms.
  return (FileTimeTo100ns(now) - FileTimeTo100ns(creation)) / 10000;
}

// The flag tells a missing file from an empty one, since both return an empty string. Binary mode
// leaves line endings as they are in the file.
std::string ReadFile(const std::wstring& path, bool* found) {
  std::ifstream file(path.c_str(), std::ios::binary);
  *found = file.is_open();
  if (!*found) return std::string();
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

LRESULT CALLBACK ScriptWindowProc(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) noexcept;

// The state of the process's scripted run. Main thread only.
class Run {
 public:
  // Allocated once and never deleted, so no destructor runs at process exit while a hook could
  // still arrive.
  static Run& Instance() {
    static Run* run = new Run();
    return *run;
  }

  void EngineCreated(FlutterDesktopEngineRef engine,
                     const std::vector<std::string>& arguments,
                     const std::wstring& assets_path) {
    // Stops first, so that commands left from an earlier engine are not played to the new one. The
    // output files and the view's recent lines are not reset: they run on across engines.
    StopScript();
    engine_ = engine;
    assets_path_ = assets_path;
    view_ = nullptr;
    frame_ = 0;
    shown_ = false;
    script_started_ = false;
    for (const std::string& argument : arguments) {
      Line("arg " + HexOrDash(reinterpret_cast<const uint8_t*>(argument.data()),
                              argument.size()));
    }
  }

  void RegistrarRequested(const std::string& name) {
    Line("registrar " + name);
  }

  void ViewStarted(HWND view, int width, int height) {
    view_ = view;
    Probe("controller " + std::to_string(width) + " " + std::to_string(height));
  }

  void FrameProduced(int32_t frame_number) {
    // Set before Line, which may redraw the view using this number.
    frame_ = frame_number;
    Line("frame " + std::to_string(frame_number));
    Probe("frame " + std::to_string(frame_number) + " visible " +
          (TopLevelVisible() ? "1" : "0"));
  }

  void FrameFinished() {
    // Checked before the script starts, so a window already visible at the first frame gets its
    // "shown" line ahead of anything the script causes.
    CheckShown();
    if (!script_started_) StartScript();
  }

  // WM_SHOWWINDOW arrives before the visibility changes; a nonzero wparam means the window is
  // about to be shown.
  void TopLevelMessage(UINT message, WPARAM wparam) {
    if (message == WM_SHOWWINDOW) {
      Probe(std::string("showwindow ") + (wparam ? "1" : "0"));
    }
  }

  void EngineDestroyed(FlutterDesktopEngineRef engine) {
    // A late destruction of an older engine must not end the run of the newer one.
    if (engine != engine_) return;
    // Has to precede the lines below: it needs the pending ticket and the engine pointer, which
    // they clear.
    if (waiting_ == Waiting::kReply) FinishSend(/*engine_gone=*/true);
    StopScript();
    engine_ = nullptr;
    view_ = nullptr;
  }

  std::wstring ViewText(int32_t frame_number) const {
    std::wstring text = AppName() + L"\nstand-in engine, frame " +
                        std::to_wstring(frame_number) + L"\n";
    for (const std::string& line : last_lines_) {
      text += L"\n" + Widen(line.size() > kViewLineLength
                                ? line.substr(0, kViewLineLength) + "..."
                                : line);
    }
    return text;
  }

  // Runs commands until one has to wait. If replies come only when the queue runs, a script of 100
  // sends completes 64 in the first tick, issues the 65th and returns; the next tick picks up
  // there.
  void Tick() {
    CheckShown();
    int deliveries = 0;
    for (;;) {
      if (waiting_ == Waiting::kReply) {
        if (!FinishSend(/*engine_gone=*/false)) {
          if (deliveries == kDeliveriesPerTick) return;
          ++deliveries;
          MainThreadQueue::Instance().RunPending();
          // Still unanswered after the queue has run, so the reply is left to a later tick or to
          // the deadline.
          if (!FinishSend(/*engine_gone=*/false)) return;
        }
      } else if (waiting_ == Waiting::kTime) {
        if (::GetTickCount64() < deadline_) return;
        waiting_ = Waiting::kNothing;
      }
      // Reached only with nothing outstanding, so "done" follows the last send's outcome or the
      // last wait. An empty script writes it on its first tick.
      if (next_ >= commands_.size()) {
        Line("done");
        StopScript();
        return;
      }
      // The index advances before the call, so a command that throws is not repeated by the next
      // tick.
      Execute(commands_[next_++]);
      // A command can run host code at once, as a resize does, and that may destroy the engine.
      // Going on would find the cleared command list and write a false "done".
      if (engine_ == nullptr) return;
    }
  }

 private:
  // What must be settled before the next command may run. Both waiting states use deadline_: for
  // kReply it is the time to give up, for kTime the time to go on.
  enum class Waiting { kNothing, kReply, kTime };

  Run() = default;

  void Line(const std::string& line) {
    if (!transcript_opened_) {
      // Marked before opening, so a failure is reported once and not retried; later lines then
      // reach only the view.
      transcript_opened_ = true;
      const std::wstring path = Environment(kTranscriptVariable);
      transcript_ = path.empty() ? stdout : _wfopen(path.c_str(), L"wb");
      if (transcript_ == nullptr) {
        fprintf(stderr, "stand-in engine: cannot open the transcript file\n");
        fflush(stderr);
      }
    }
    if (transcript_ != nullptr) {
      fputs(line.c_str(), transcript_);
      fputc('\n', transcript_);
      // Flushed per line, so that a reader can follow the run and a crash does not lose the lines
      // before it.
      fflush(transcript_);
    }
    last_lines_.push_back(line);
    if (last_lines_.size() > kViewLines) last_lines_.pop_front();
    // A hidden view shows nothing: its text is brought up to date by the
    // first line once it is visible (the "shown" line at the latest), so
    // the lines written while the host starts cost its start-up nothing that
    // a real engine would not cost.
    if (view_ != nullptr && ::IsWindowVisible(view_)) {
      platform::ShowViewText(view_, ViewText(frame_));
    }
  }

  // Opens its file on first use. Without the variable the stream stays null and each call ends
  // early.
  void Probe(const std::string& line) {
    if (!probe_opened_) {
      probe_opened_ = true;
      const std::wstring path = Environment(kProbeVariable);
      if (!path.empty()) probe_ = _wfopen(path.c_str(), L"wb");
    }
    if (probe_ == nullptr) return;
    fputs(line.c_str(), probe_);
    fputc('\n', probe_);
    fflush(probe_);
  }

  // Looked up on each call, because the host may reparent the view at any time after it was
  // created.
  HWND TopLevel() const {
    return view_ != nullptr ? ::GetAncestor(view_, GA_ROOT) : nullptr;
  }

  bool TopLevelVisible() const {
    HWND top_level = TopLevel();
    return top_level != nullptr && ::IsWindowVisible(top_level);
  }

  // Called after frames and from ticks, since the window can become visible without a new frame.
  void CheckShown() {
    if (shown_ || frame_ < 1 || !TopLevelVisible()) return;
    shown_ = true;
    Line("shown " + std::to_string(MillisecondsSinceProcessCreation()));
    ProbeGeometry();
  }

  // "geometry window X Y W H client W H view X Y W H": the top-level window
  // on the screen, its client size, and the view within the client area.
  void ProbeGeometry() {
    HWND top_level = TopLevel();
    if (top_level == nullptr) return;
    // The view's rectangle is read in screen coordinates, then mapped as two points into the
    // client area. With the client origin at screen (108, 131), a view at that same point is
    // reported at 0 0.
    RECT window, client, view;
    ::GetWindowRect(top_level, &window);
    ::GetClientRect(top_level, &client);
    ::GetWindowRect(view_, &view);
    ::MapWindowPoints(HWND_DESKTOP, top_level, reinterpret_cast<POINT*>(&view),
                      2);
    std::ostringstream line;
    line << "geometry window " << window.left << " " << window.top << " "
         << window.right - window.left << " " << window.bottom - window.top
         << " client " << client.right - client.left << " "
         << client.bottom - client.top << " view " << view.left << " "
         << view.top << " " << view.right - view.left << " "
         << view.bottom - view.top;
    Probe(line.str());
  }

  // The script named by the environment, else script.txt in the assets.
  void StartScript() {
    // Set even if no script is found, so the file is looked for once per engine and not after
    // every frame.
    script_started_ = true;
    std::wstring path = Environment(kScriptVariable);
    if (path.empty()) path = assets_path_ + L"\\script.txt";
    bool found = false;
    const std::string text = ReadFile(path, &found);
    if (!found) {
      // Said, so that a run without a script is not taken for a hang.
      if (Environment(kScriptVariable).empty()) {
        fprintf(stderr,
                "stand-in engine: no script.txt in the app's flutter_assets "
                "folder and no ORVELLA_ENGINE_SCRIPT: nothing is played, the "
                "window stays open until it is closed\n");
      } else {
        fprintf(stderr, "stand-in engine: cannot read the script file\n");
      }
      fflush(stderr);
      return;
    }
    ParsedScript script = ParseEngineScript(text);
    for (const std::string& error : script.errors) {
      fprintf(stderr, "stand-in engine: script %s (skipped)\n", error.c_str());
    }
    fflush(stderr);
    commands_ = std::move(script.commands);
    next_ = 0;
    waiting_ = Waiting::kNothing;
    // The first command waits for a tick, so it does not run inside the engine's frame handling.
    StartTimer();
  }

  void Execute(const ScriptCommand& command) {
    switch (command.kind) {
      case ScriptCommand::Kind::kSend:
        // Kept for the outcome line, which may be written many ticks later.
        channel_ = command.channel;
        ticket_ = StandinDeliverMessage(
            engine_, command.channel.c_str(),
            command.null_message ? nullptr : command.bytes.data(),
            command.null_message ? 0 : command.bytes.size());
        deadline_ = ::GetTickCount64() + kReplyTimeoutMs;
        waiting_ = Waiting::kReply;
        return;
      case ScriptCommand::Kind::kWait:
        deadline_ = ::GetTickCount64() + command.milliseconds;
        waiting_ = Waiting::kTime;
        return;
      case ScriptCommand::Kind::kClose:
        // Posted, not sent: the host handles the close from its message loop, not inside this
        // call, so shutdown does not begin in the middle of a command.
        if (HWND top_level = TopLevel()) {
          ::PostMessageW(top_level, WM_CLOSE, 0, 0);
        }
        return;
      case ScriptCommand::Kind::kResize:
        // The size is that of the outer window, frame included. The call returns after the host
        // has handled the change, so the geometry probed next is the new one.
        if (HWND top_level = TopLevel()) {
          ::SetWindowPos(top_level, nullptr, 0, 0, command.width,
                         command.height,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
          ProbeGeometry();
        }
        return;
      case ScriptCommand::Kind::kCrash:
        CrashInEngine();
        return;
      case ScriptCommand::Kind::kNote:
        fprintf(stderr, "stand-in engine script: %s\n", command.text.c_str());
        fflush(stderr);
        return;
    }
  }

  // Writes the pending send's outcome once it is known; false while the
  // reply may still come.
  bool FinishSend(bool engine_gone) {
    const uint8_t* reply = nullptr;
    size_t reply_size = 0;
    const StandinReplyState state =
        StandinGetReply(engine_, ticket_, &reply, &reply_size);
    // The reply is turned into text before the ticket is released below, because releasing forgets
    // the reply too.
    if (state == kStandinReplyReceived) {
      Line("reply " + channel_ + " " + HexOrDash(reply, reply_size));
    } else if (engine_gone || state == kStandinReplyNone ||
               ::GetTickCount64() >= deadline_) {
      // After a timeout the ticket is released as well, so a reply arriving later leaves no line.
      Line("noreply " + channel_);
    } else {
      return false;
    }
    // Its line is written: the engine need not keep the message any longer
    // (a long script would otherwise grow with every send).
    if (!engine_gone) StandinReleaseMessage(engine_, ticket_);
    waiting_ = Waiting::kNothing;
    return true;
  }

  // The window is created once and reused by later scripts. Having a window procedure lets the
  // ticks run from whatever loop the host uses to dispatch messages.
  void StartTimer() {
    if (timer_window_ == nullptr) {
      WNDCLASSEXW window_class = {};
      window_class.cbSize = sizeof(window_class);
      window_class.lpfnWndProc = &ScriptWindowProc;
      window_class.hInstance = ThisModule();
      window_class.lpszClassName = kScriptWindowClass;
      ::RegisterClassExW(&window_class);
      timer_window_ =
          ::CreateWindowExW(0, kScriptWindowClass, L"", 0, 0, 0, 0, 0,
                            HWND_MESSAGE, nullptr, ThisModule(), nullptr);
    }
    if (timer_window_ != nullptr) {
      ::SetTimer(timer_window_, kTickTimer, kTickMs, nullptr);
    }
  }

  // Also valid when no script has started. It leaves the engine, view and frame fields alone, so
  // finishing a script does not stop frames from being recorded.
  void StopScript() {
    if (timer_window_ != nullptr) ::KillTimer(timer_window_, kTickTimer);
    commands_.clear();
    next_ = 0;
    waiting_ = Waiting::kNothing;
  }

  // Null until the first line, and for good if opening failed.
  FILE* transcript_ = nullptr;
  bool transcript_opened_ = false;
  FILE* probe_ = nullptr;
  bool probe_opened_ = false;
  std::deque<std::string> last_lines_;

  // Null when no engine is running; Tick uses that to notice a shutdown.
  FlutterDesktopEngineRef engine_ = nullptr;
  std::wstring assets_path_;
  HWND view_ = nullptr;
  int32_t frame_ = 0;
  bool shown_ = false;
  bool script_started_ = false;

  std::vector<ScriptCommand> commands_;
  // Index of the next command to execute, not of the one being waited for.
  size_t next_ = 0;
  Waiting waiting_ = Waiting::kNothing;
  std::string channel_;
  uint64_t ticket_ = 0;
  ULONGLONG deadline_ = 0;
  HWND timer_window_ = nullptr;  // kept for the life of the process
};

LRESULT CALLBACK ScriptWindowProc(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) noexcept {
  if (message == WM_TIMER && wparam == kTickTimer) {
    // The procedure is noexcept, so an escaping exception would terminate the process. It is
    // reported here instead, and the timer keeps running.
    try {
      Run::Instance().Tick();
    } catch (...) {
      fprintf(stderr, "stand-in engine: the scripted run failed\n");
      fflush(stderr);
    }
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void EngineCreated(FlutterDesktopEngineRef engine,
                   const std::vector<std::string>& arguments,
                   const std::wstring& assets_path) {
  Run::Instance().EngineCreated(engine, arguments, assets_path);
}

void RegistrarRequested(const std::string& plugin_name) {
  Run::Instance().RegistrarRequested(plugin_name);
}

void ViewStarted(HWND view, int width, int height) {
  Run::Instance().ViewStarted(view, width, height);
}

void FrameProduced(int32_t frame_number) {
  Run::Instance().FrameProduced(frame_number);
}

void FrameFinished() { Run::Instance().FrameFinished(); }

void TopLevelMessage(HWND window, UINT message, WPARAM wparam) {
  Run::Instance().TopLevelMessage(message, wparam);
}

void EngineDestroyed(FlutterDesktopEngineRef engine) {
  Run::Instance().EngineDestroyed(engine);
}

std::wstring ViewText(int32_t frame_number) {
  return Run::Instance().ViewText(frame_number);
}

// With the executable at C:\app\demo.exe, "data\assets" becomes "C:\app\data\assets". If the
// folder cannot be determined, the path is returned unchanged.
std::wstring ResolveProjectPath(const std::wstring& path) {
  if (!IsRelative(path)) return path;
  std::wstring folder = ExecutablePath();
  const size_t slash = folder.find_last_of(L"\\/");
  folder =
      slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
  return folder.empty() ? path : folder + L"\\" + path;
}

}  // namespace scripted_run
}  // namespace standin
