/* The probe's stand-in for the engine library: the three functions a plugin
 * module calls, doing nothing, and a marker the packaging tests look for. */
#include <stddef.h>

const char kProbeEngineMarker[] = "orvella plugin probe: stand-in engine";

void FlutterDesktopMessengerSendResponse(void* messenger,
                                         const void* response_handle,
                                         const void* reply, size_t reply_size) {
}

void FlutterDesktopMessengerSetCallback(void* messenger, const char* channel,
                                        void* callback, void* user_data) {}

void* FlutterDesktopPluginRegistrarGetMessenger(void* registrar) {
  return (void*)kProbeEngineMarker;
}
