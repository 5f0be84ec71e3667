// The test-control interface of the stand-in engine: plays the UI side
// (delivers messages to the host and answers the host's), shows what the host
// did (messages sent, registrars asked for, calls counted), and drives the
// engine (frames, shutdown). Exported from flutter_windows.dll beside the
// engine interface; a real engine library does not have it.
//
// Engine handles passed here must be alive (created and not yet destroyed).
// Pointers returned stay valid until the engine is destroyed unless said
// otherwise. Call from the main thread unless said otherwise.
#ifndef ORVELLA_STANDIN_ENGINE_STANDIN_CONTROL_H_
#define ORVELLA_STANDIN_ENGINE_STANDIN_CONTROL_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "engine_api/flutter_windows_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Calls of interest, counted process-wide
// ---------------------------------

typedef struct {
  uint64_t engine_creates;            // FlutterDesktopEngineCreate
  uint64_t engine_destroys;           // FlutterDesktopEngineDestroy
  uint64_t view_controller_creates;   // FlutterDesktopViewControllerCreate
  uint64_t view_controller_destroys;  // FlutterDesktopViewControllerDestroy
  uint64_t force_redraws;
  uint64_t system_font_reloads;
  uint64_t next_frame_callbacks_set;
  uint64_t top_level_messages;  // ...HandleTopLevelWindowProc
  uint64_t sends;               // FlutterDesktopMessengerSend
  uint64_t sends_with_reply;    // ...SendWithReply, accepted or refused
  uint64_t callbacks_set;       // ...SetCallback with a callback
  uint64_t callbacks_cleared;   // ...SetCallback with a null callback
  uint64_t responses;           // ...SendResponse that answered a message
  // ...SendResponse with a handle that is unknown or already used, or after
  // the engine is gone. A correct host never makes one.
  uint64_t response_misuses;
  uint64_t messenger_add_refs;
  uint64_t messenger_releases;
  uint64_t registrar_requests;  // FlutterDesktopEngineGetPluginRegistrar
  uint64_t registrar_messenger_gets;
  uint64_t registrar_texture_registrar_gets;
  uint64_t registrar_view_gets;
  uint64_t destruction_handlers_set;
  uint64_t textures_registered;
  uint64_t texture_frames_marked;
  uint64_t textures_unregistered;
  uint64_t output_stream_resyncs;
} StandinCallCounts;

// Any thread.
void StandinGetCallCounts(StandinCallCounts* counts);
void StandinResetCallCounts(void);

// ---- Main thread
// -------------------------------------------------------------

// Runs what the engine has queued for the main thread (deliveries, replies,
// frames) until nothing is left, dispatching the thread's window messages on
// Windows. Returns the number of engine tasks run.
size_t StandinRunPendingTasks(void);

// ---- Engine
// ------------------------------------------------------------------

// The most recently created engine that still exists, or null.
FlutterDesktopEngineRef StandinLastCreatedEngine(void);

// What FlutterDesktopEngineCreate was given, as the engine saw it.
typedef struct {
  const wchar_t* assets_path;
  const wchar_t* icu_data_path;
  const wchar_t* aot_library_path;
  const char* entry_point;  // null if null was passed
  int32_t argument_count;
  bool argument_array_was_null;
} StandinLaunch;

void StandinGetLaunch(FlutterDesktopEngineRef engine, StandinLaunch* launch);
// Argument |index| (UTF-8), or null past the end.
const char* StandinGetArgument(FlutterDesktopEngineRef engine, size_t index);

// Shuts the engine down as when it stops on its own: registrar destruction
// handlers run, the messenger becomes unavailable, frames stop. The handle
// stays valid until its owner destroys it.
void StandinShutDownEngine(FlutterDesktopEngineRef engine);
bool StandinIsEngineShutDown(FlutterDesktopEngineRef engine);

// Frames produced so far. Frames need a view (a view controller).
int32_t StandinGetFrameCount(FlutterDesktopEngineRef engine);
// Queues a frame, as when the UI changes.
void StandinRequestFrame(FlutterDesktopEngineRef engine);
// Calls the most recent next-frame callback again, as a faulty engine might;
// false if none was ever set.
bool StandinRepeatNextFrameCallback(FlutterDesktopEngineRef engine);

// Plugin names in the order the host asked for registrars, repeats included.
size_t StandinGetRegistrarRequestCount(FlutterDesktopEngineRef engine);
const char* StandinGetRegistrarRequest(FlutterDesktopEngineRef engine,
                                       size_t index);

// Makes the engine consume |message| of the top-level window with |result|.
void StandinConsumeTopLevelMessage(FlutterDesktopEngineRef engine, UINT message,
                                   LRESULT result);

// ---- Messages from the UI side to the host
// -----------------------------------

typedef enum {
  kStandinReplyPending = 0,  // not yet delivered, or not yet answered
  kStandinReplyReceived = 1,
  kStandinReplyNone = 2,  // the engine shut down before an answer came
} StandinReplyState;

// Queues |message| for delivery on |channel| on the main thread; a null
// |message| is delivered as a null message of size 0. A channel without a
// host callback gets an empty reply, as from an engine nobody listens to.
// Returns the message's ticket. Any thread.
uint64_t StandinDeliverMessage(FlutterDesktopEngineRef engine,
                               const char* channel, const uint8_t* message,
                               size_t message_size);
// The state of |ticket|'s reply; when received, its bytes (null for an empty
// reply). Any thread.
StandinReplyState StandinGetReply(FlutterDesktopEngineRef engine,
                                  uint64_t ticket, const uint8_t** reply,
                                  size_t* reply_size);
// Forgets |ticket|: frees what the engine keeps of the message and its
// reply (a long run of messages would otherwise keep all of them); the
// ticket then reads as kStandinReplyNone. A message not yet delivered is
// dropped, and an answer that comes later is refused. Any thread.
void StandinReleaseMessage(FlutterDesktopEngineRef engine, uint64_t ticket);
// Whether the host has a callback on |channel|.
bool StandinHasMessageCallback(FlutterDesktopEngineRef engine,
                               const char* channel);

// ---- Messages from the host to the UI side
// -----------------------------------

typedef struct {
  const char* channel;
  const uint8_t* message;  // null for a null message
  size_t message_size;
  bool expects_reply;
  bool answered;
} StandinHostMessage;

// Messages the engine accepted from the host, in order.
size_t StandinGetHostMessageCount(FlutterDesktopEngineRef engine);
bool StandinGetHostMessage(FlutterDesktopEngineRef engine, size_t index,
                           StandinHostMessage* message);
// Answers host message |index| with |reply| (copied); the host's reply
// callback runs later on the main thread. False if the message expects no
// reply or was answered already. Requests still open at shutdown are answered
// with an empty reply during shutdown.
bool StandinAnswerHostMessage(FlutterDesktopEngineRef engine, size_t index,
                              const uint8_t* reply, size_t reply_size);
// While set, FlutterDesktopMessengerSendWithReply refuses every message.
void StandinRefuseSendsWithReply(FlutterDesktopEngineRef engine, bool refuse);

// ---- Messenger lifetime
// ------------------------------------------------------

// Messengers not yet freed (an engine and each reference keep one alive).
// Any thread.
int32_t StandinGetLiveMessengerCount(void);

// ---- Textures
// ----------------------------------------------------------------

// The record registered as |texture_id|; false if there is none.
bool StandinGetTexture(FlutterDesktopTextureRegistrarRef textures,
                       int64_t texture_id, FlutterDesktopTextureInfo* info);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ORVELLA_STANDIN_ENGINE_STANDIN_CONTROL_H_
