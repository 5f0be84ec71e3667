// One stand-in plugin module; the build compiles this file once per plugin
// module of the app's list with three definitions:
//   ORVELLA_PLUGIN_ENTRY_POINT  the module's entry point name
//   ORVELLA_PLUGIN_CHANNEL      the plugin's registrar name (its channel)
//   ORVELLA_PLUGIN_MODULE       the module's file name
// When registered, the module answers every message on its channel with the
// standard encoding of its module name as a string, so a scripted run can
// tell that the host loaded and registered it. Test aid: the message
// "crash" (the standard encoding of that string, 07 05 63 72 61 73 68)
// makes it write through a null pointer instead, a crash inside a module
// that is not the host's.
//
// The module uses the engine's C API and nothing of the C++ library: a module
// that links the C++ run-time statically starts a run-time of its own when it
// is loaded, and the host loads nine of them before its entry point runs.
// The reply is therefore made at compile time, not with the codec.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine_api/flutter_windows_api.h"
#include "plugin_api/plugin_entry_points.h"

namespace {

constexpr char kModuleName[] = ORVELLA_PLUGIN_MODULE;
constexpr size_t kModuleNameLength = sizeof(kModuleName) - 1;

// The standard message format's string: type 7, a one-byte size (sizes up to
// 253), the UTF-8 bytes.
constexpr uint8_t kStringType = 7;
constexpr size_t kLargestOneByteSize = 253;
static_assert(kModuleNameLength <= kLargestOneByteSize,
              "the module name needs the one-byte size form");

struct ModuleNameReply {
  uint8_t bytes[2 + kModuleNameLength];
};

constexpr ModuleNameReply EncodeModuleName() {
  ModuleNameReply reply = {};
  reply.bytes[0] = kStringType;
  reply.bytes[1] = static_cast<uint8_t>(kModuleNameLength);
  for (size_t i = 0; i < kModuleNameLength; ++i) {
    reply.bytes[2 + i] = static_cast<uint8_t>(kModuleName[i]);
  }
  return reply;
}

constexpr ModuleNameReply kReply = EncodeModuleName();

constexpr uint8_t kCrashRequest[] = {7, 5, 'c', 'r', 'a', 's', 'h'};

// Read through volatile, so the compiler cannot see that it is null.
int* volatile g_nowhere = nullptr;

// A frame of its own in the crash's stack.
#if defined(_MSC_VER)
__declspec(noinline)
#elif defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noipa))
#endif
    void CrashInPlugin(size_t value) {
  *g_nowhere = static_cast<int>(value);
}

void AnswerWithModuleName(FlutterDesktopMessengerRef messenger,
                          const FlutterDesktopMessage* message,
                          void* /*user_data*/) {
  if (message->message_size == sizeof(kCrashRequest) &&
      std::memcmp(message->message, kCrashRequest, sizeof(kCrashRequest)) ==
          0) {
    CrashInPlugin(message->message_size);
  }
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle,
                                      kReply.bytes, sizeof(kReply.bytes));
}

}  // namespace

extern "C" void ORVELLA_PLUGIN_ENTRY_POINT(
    FlutterDesktopPluginRegistrarRef registrar) {
  if (registrar == nullptr) return;
  FlutterDesktopMessengerSetCallback(
      FlutterDesktopPluginRegistrarGetMessenger(registrar),
      ORVELLA_PLUGIN_CHANNEL, AnswerWithModuleName, nullptr);
}
