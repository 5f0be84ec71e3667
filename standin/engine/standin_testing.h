// Helpers for tests that run against the stand-in engine: a temporary project
// folder, and the control interface's results as C++ values.
#ifndef ORVELLA_STANDIN_ENGINE_STANDIN_TESTING_H_
#define ORVELLA_STANDIN_ENGINE_STANDIN_TESTING_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine_api/flutter_windows_api.h"
#include "standin/engine/standin_control.h"

namespace standin {
namespace test {

using Bytes = std::vector<uint8_t>;

// A fresh base directory in the temporary folder holding an empty
// "flutter_assets" directory; removed with everything in it when destroyed.
class TemporaryProject {
 public:
  TemporaryProject();
  ~TemporaryProject();
  TemporaryProject(const TemporaryProject&) = delete;
  TemporaryProject& operator=(const TemporaryProject&) = delete;

  // The base directory as the host names it (wide text).
  std::wstring base_directory() const { return root_.wstring(); }
  // Its assets path, joined with '\' as the host joins it.
  std::wstring assets_path() const {
    return base_directory() + L"\\flutter_assets";
  }

 private:
  std::filesystem::path root_;
};

StandinCallCounts CallCounts();

// Delivers |message| on |channel| to the host as the UI side (an empty
// |message| as a null message) and runs the main thread until idle. Returns
// the ticket.
uint64_t Deliver(FlutterDesktopEngineRef engine, const std::string& channel,
                 const Bytes& message);

// The reply received for |ticket|, or nullopt while none has come.
std::optional<Bytes> ReplyTo(FlutterDesktopEngineRef engine, uint64_t ticket);

// Delivers |message| as Deliver does and returns its reply as ReplyTo does;
// the engine then forgets the message, so any number of requests keep
// nothing in it.
std::optional<Bytes> Exchange(FlutterDesktopEngineRef engine,
                              const std::string& channel, const Bytes& message);

// The message the host sent as number |index|.
struct HostMessage {
  std::string channel;
  Bytes message;
  bool expects_reply = false;
};
std::optional<HostMessage> HostMessageAt(FlutterDesktopEngineRef engine,
                                         size_t index);

}  // namespace test
}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_STANDIN_TESTING_H_
