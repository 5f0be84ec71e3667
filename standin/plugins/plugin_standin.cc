// One stand-in plugin module; the build compiles this file once per plugin
// module of the app's list with three definitions:
//   ORVELLA_PLUGIN_ENTRY_POINT  the module's entry point name
//   ORVELLA_PLUGIN_CHANNEL      the plugin's registrar name (its channel)
//   ORVELLA_PLUGIN_MODULE       the module's file name
// When registered, the module answers every message on its channel with the
// standard encoding of its module name as a string, so a scripted run can
// tell that the host loaded and registered it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "embedding/encodable_value.h"
#include "embedding/standard_message_codec.h"
#include "engine_api/flutter_windows_api.h"
#include "plugin_api/plugin_entry_points.h"

namespace {

// The reply is made once; main thread only, like every engine callback.
const std::vector<uint8_t>& ModuleNameReply() {
  static const std::vector<uint8_t>* reply =
      flutter::StandardMessageCodec::ForSerializer()
          .Encode(flutter::EncodableValue(std::string(ORVELLA_PLUGIN_MODULE)))
          .release();
  return *reply;
}

void AnswerWithModuleName(FlutterDesktopMessengerRef messenger,
                          const FlutterDesktopMessage* message,
                          void* /*user_data*/) {
  const std::vector<uint8_t>& reply = ModuleNameReply();
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle,
                                      reply.data(), reply.size());
}

}  // namespace

extern "C" void ORVELLA_PLUGIN_ENTRY_POINT(
    FlutterDesktopPluginRegistrarRef registrar) {
  if (registrar == nullptr) return;
  FlutterDesktopMessengerSetCallback(
      FlutterDesktopPluginRegistrarGetMessenger(registrar),
      ORVELLA_PLUGIN_CHANNEL, AnswerWithModuleName, nullptr);
}
