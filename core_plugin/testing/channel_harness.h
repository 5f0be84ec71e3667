// ChannelHarness: an engine of the stand-in engine library with a registrar,
// through which tests deliver request bytes on the plugin's channels as the
// UI side and read the reply bytes, plus small builders for the expected
// reply bytes written in the standard format by hand (independent of the
// codec under test).
#ifndef ORVELLA_CORE_PLUGIN_TESTING_CHANNEL_HARNESS_H_
#define ORVELLA_CORE_PLUGIN_TESTING_CHANNEL_HARNESS_H_

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "embedding/engine_project.h"
#include "embedding/flutter_engine.h"
#include "embedding/plugin_registrar_windows.h"
#include "embedding/registrar_manager.h"
#include "standin/engine/standin_control.h"
#include "standin/engine/standin_testing.h"

namespace firebase_core_windows {
namespace test {

using Bytes = std::vector<uint8_t>;

// One running engine and the registrar wrapper for |registrar_name|. Main
// thread only.
class ChannelHarness {
 public:
  explicit ChannelHarness(const char* registrar_name)
      : engine_(flutter::EngineProject(project_.base_directory())),
        engine_handle_(StandinLastCreatedEngine()),
        registrar_handle_(engine_.RegistrarForPlugin(registrar_name)) {}

  FlutterDesktopEngineRef engine() const { return engine_handle_; }
  FlutterDesktopPluginRegistrarRef registrar_handle() const {
    return registrar_handle_;
  }
  flutter::PluginRegistrarWindows* registrar() const {
    return flutter::RegistrarManager::Instance().WrapperFor(registrar_handle_);
  }

  // Delivers |request| on |channel| (an empty one as a null message), runs
  // the main thread until idle and returns the reply; nullopt when none
  // came. An empty reply gives an empty vector. The engine keeps nothing
  // of the request afterwards.
  std::optional<Bytes> Request(const std::string& channel,
                               const Bytes& request) {
    return standin::test::Exchange(engine_handle_, channel, request);
  }

  bool HasHandler(const char* channel) const {
    return StandinHasMessageCallback(engine_handle_, channel);
  }

 private:
  standin::test::TemporaryProject project_;
  flutter::FlutterEngine engine_;
  FlutterDesktopEngineRef engine_handle_;
  FlutterDesktopPluginRegistrarRef registrar_handle_;
};

// Byte builders for the standard format, for texts and lists shorter than
// 254.
inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}
inline Bytes Text(const std::string& text) {
  Bytes bytes;
  bytes.reserve(2 + text.size());
  bytes.push_back(0x07);
  bytes.push_back(static_cast<uint8_t>(text.size()));
  for (char c : text) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}
inline Bytes ListHeader(uint8_t count) { return {0x0C, count}; }
inline const Bytes kNull = {0x00};

// [message, code, null]
inline Bytes ErrorReply(const std::string& message,
                        const std::string& code = "Error") {
  return Join({ListHeader(3), Text(message), Text(code), kNull});
}
inline const Bytes kNullSuccessReply = {0x0C, 0x01, 0x00};

}  // namespace test
}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_TESTING_CHANNEL_HARNESS_H_
