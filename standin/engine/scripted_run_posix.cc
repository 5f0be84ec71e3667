// Without windows or a message loop there is no scripted run: the hooks do
// nothing and project paths are used as given.
#include "standin/engine/scripted_run.h"

namespace standin {
namespace scripted_run {

void EngineCreated(FlutterDesktopEngineRef, const std::vector<std::string>&,
                   const std::wstring&) {}
void RegistrarRequested(const std::string&) {}
void ViewStarted(HWND, int, int) {}
void FrameProduced(int32_t) {}
void FrameFinished() {}
void TopLevelMessage(HWND, UINT, WPARAM) {}
void EngineDestroyed(FlutterDesktopEngineRef) {}

std::wstring ViewText(int32_t frame_number) {
  return L"orvella\nstand-in engine, frame " + std::to_wstring(frame_number);
}

std::wstring ResolveProjectPath(const std::wstring& path) { return path; }

}  // namespace scripted_run
}  // namespace standin
