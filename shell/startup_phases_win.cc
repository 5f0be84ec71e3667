/*
 * Records when start-up steps are reached and writes them out at the end of the run. The first
 * mark reads the environment once and settles in the shared recorder whether anything is recorded.
 * Later marks store clock readings by phase, and the final write turns them into microseconds
 * since process creation. Nothing here locks, so all calls must stay on one thread.
 */
#include "shell/startup_phases.h"

#include <windows.h>

#include <stdio.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

constexpr wchar_t kPhasesVariable[] = L"ORVELLA_STARTUP_PHASES";

// Indexed by the StartupPhase value, so the order must match the enum. The length also sizes the
// recorder's array: a phase added without a name would index past both.
constexpr std::array<const char*, 7> kPhaseNames = {
    "entry_point",     "com_initialized",    "window_created",
    "view_controller", "plugins_registered", "first_frame",
    "window_shown",
};

enum class Recording { kUndecided, kOff, kOn };

using PreciseTimeFunction = void(WINAPI*)(FILETIME*);

// Main thread only, like every caller.
struct Recorder {
  Recording recording = Recording::kUndecided;
  // GetSystemTimePreciseAsFileTime where the system has it (Windows 8 and
  // later); the coarse system time otherwise. Both are the clock of
  // GetProcessTimes' creation time.
  PreciseTimeFunction now = nullptr;
  std::array<int64_t, kPhaseNames.size()> instants = {};  // 0: not marked
};

Recorder g_recorder;

int64_t FileTimeTo100ns(const FILETIME& time) {
  return (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool StartRecordingIfAsked() {
  // With no buffer the call returns the size needed, terminator included, and 0 when the variable
  // is unset. An empty value may still turn recording on, but the write then finds no path and
  // stops.
  if (::GetEnvironmentVariableW(kPhasesVariable, nullptr, 0) == 0) {
    return false;
  }
  g_recorder.now =
      reinterpret_cast<PreciseTimeFunction>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"),
                           "GetSystemTimePreciseAsFileTime")));
  if (g_recorder.now == nullptr) g_recorder.now = &::GetSystemTimeAsFileTime;
  return true;
}

std::wstring PhasesFilePath() {
  const DWORD size = ::GetEnvironmentVariableW(kPhasesVariable, nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring path(size, L'\0');
  // The second call's count leaves out the terminator: a 5-character path gives size 6, then 5, so
  // this trims the trailing null.
  path.resize(::GetEnvironmentVariableW(kPhasesVariable, &path[0], size));
  return path;
}

}  // namespace

void MarkStartupPhase(StartupPhase phase) {
  if (g_recorder.recording == Recording::kUndecided) {
    g_recorder.recording =
        StartRecordingIfAsked() ? Recording::kOn : Recording::kOff;
  }
  if (g_recorder.recording != Recording::kOn) return;
  int64_t& instant = g_recorder.instants[static_cast<size_t>(phase)];
  if (instant != 0) return;
  FILETIME now;
  g_recorder.now(&now);
  instant = FileTimeTo100ns(now);
}

void WriteStartupPhases() {
  if (g_recorder.recording != Recording::kOn) return;
  const std::wstring path = PhasesFilePath();
  if (path.empty()) return;
  FILETIME creation, exit_time, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &creation, &exit_time, &kernel,
                         &user)) {
    return;
  }
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return;
  const int64_t created = FileTimeTo100ns(creation);
  for (size_t i = 0; i < kPhaseNames.size(); ++i) {
    if (g_recorder.instants[i] == 0) continue;
    // FILETIME counts 100 ns units, so a difference of 418735 prints as 41873.
    fprintf(file, "%s %lld\n", kPhaseNames[i],
            static_cast<long long>((g_recorder.instants[i] - created) / 10));
  }
  fclose(file);
}
