// Scripted runs of the stand-in engine: the engine plays the UI side from a
// script (ORVELLA_ENGINE_SCRIPT, else script.txt in the assets directory)
// and reports what happened in a transcript (ORVELLA_ENGINE_TRANSCRIPT, else
// standard output), one line per event, so the host runs end to end without
// the real UI engine. The engine calls these hooks as things happen.
//
// Transcript lines: "arg HEX" per entry-point argument ("-" for an empty
// one), "registrar NAME" per registrar request, "frame N" after each frame,
// "shown MS" once when the top-level window is first visible after a frame
// (MS: whole milliseconds since the process was created), "reply CHANNEL
// HEX" ("-" when empty) or "noreply CHANNEL" per sent message, and "done"
// after the last script line.
//
// Test aid: when ORVELLA_ENGINE_PROBE names a file, the window facts a test
// needs are written there ("controller W H", "frame N visible V",
// "showwindow V", "geometry ...").
//
// All hooks run on the main thread.
#ifndef ORVELLA_STANDIN_ENGINE_SCRIPTED_RUN_H_
#define ORVELLA_STANDIN_ENGINE_SCRIPTED_RUN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine_api/flutter_windows_api.h"

namespace standin {
namespace scripted_run {

// An engine was created with |arguments| and (resolved) |assets_path|.
void EngineCreated(FlutterDesktopEngineRef engine,
                   const std::vector<std::string>& arguments,
                   const std::wstring& assets_path);

void RegistrarRequested(const std::string& plugin_name);

// The engine got its view window, |width| x |height| pixels.
void ViewStarted(HWND view, int width, int height);

// Frame |frame_number| was produced; its next-frame callback has not run.
void FrameProduced(int32_t frame_number);

// The next-frame callback of the frame just produced has run (or there was
// none). The script starts after the first frame.
void FrameFinished();

// A message of the host's top-level window, as offered to the engine.
void TopLevelMessage(HWND window, UINT message, WPARAM wparam);

// The engine is being destroyed; the run ends here.
void EngineDestroyed(FlutterDesktopEngineRef engine);

// The text the view shows: the app's name, the frame, and the transcript's
// last lines.
std::wstring ViewText(int32_t frame_number);

// |path| as the engine uses it: a relative path is taken from the folder of
// the executable, so the host starts from any working directory.
std::wstring ResolveProjectPath(const std::wstring& path);

}  // namespace scripted_run
}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_SCRIPTED_RUN_H_
