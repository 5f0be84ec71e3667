// The test-control interface over the stand-in objects.

#include "standin/engine/standin_control.h"

#include "standin/engine/call_counts.h"
#include "standin/engine/engine.h"
#include "standin/engine/handles.h"
#include "standin/engine/task_queue.h"

using standin::AsEngine;
using standin::AsHandle;
using standin::Engine;

// The caller's struct gets a copy of the counters, so calls made afterwards don't change it.
// Comparing two such copies shows what happened between them.
void StandinGetCallCounts(StandinCallCounts* counts) {
  *counts = standin::CallCountsSnapshot();
}

// The counters are shared by every engine in the process, so a reset also clears what other
// engines added.
void StandinResetCallCounts(void) { standin::ResetCallCounts(); }

size_t StandinRunPendingTasks(void) { return standin::RunUntilIdle(); }

// Lets a test reach an engine that the host created itself. Check for null before passing the
// result on, because the functions below dereference the handle without a check.
FlutterDesktopEngineRef StandinLastCreatedEngine(void) {
  return AsHandle(Engine::LastCreated());
}

void StandinGetLaunch(FlutterDesktopEngineRef engine, StandinLaunch* launch) {
  // The pointers handed out below borrow the engine's own launch strings. Copy any text that must
  // outlive the engine.
  const standin::Launch& seen = AsEngine(engine)->launch();
  launch->assets_path = seen.assets_path.c_str();
  launch->icu_data_path = seen.icu_data_path.c_str();
  launch->aot_library_path = seen.aot_library_path.c_str();
  // Null means no entry point was passed, which keeps that case distinct from an empty name.
  launch->entry_point = seen.entry_point ? seen.entry_point->c_str() : nullptr;
  launch->argument_count = static_cast<int32_t>(seen.arguments.size());
  // A count of 0 can't tell a null argument array from an empty one, so this flag is reported
  // separately.
  launch->argument_array_was_null = seen.argument_array_was_null;
}

const char* StandinGetArgument(FlutterDesktopEngineRef engine, size_t index) {
  const auto& arguments = AsEngine(engine)->launch().arguments;
  // With two arguments, indexes 0 and 1 give text and 2 gives null, so a caller can loop until
  // null.
  return index < arguments.size() ? arguments[index].c_str() : nullptr;
}

void StandinShutDownEngine(FlutterDesktopEngineRef engine) {
  AsEngine(engine)->ShutDown();
}

bool StandinIsEngineShutDown(FlutterDesktopEngineRef engine) {
  return AsEngine(engine)->is_shut_down();
}

int32_t StandinGetFrameCount(FlutterDesktopEngineRef engine) {
  return AsEngine(engine)->frame_count();
}

// The frame is only queued here. Run the pending tasks before expecting the frame count to change.
void StandinRequestFrame(FlutterDesktopEngineRef engine) {
  AsEngine(engine)->RequestFrame();
}

bool StandinRepeatNextFrameCallback(FlutterDesktopEngineRef engine) {
  return AsEngine(engine)->RepeatNextFrameCallback();
}

size_t StandinGetRegistrarRequestCount(FlutterDesktopEngineRef engine) {
  return AsEngine(engine)->registrar_requests().size();
}

const char* StandinGetRegistrarRequest(FlutterDesktopEngineRef engine,
                                       size_t index) {
  // The list keeps repeats, so asking twice for the same plugin fills two indexes.
  const auto& requests = AsEngine(engine)->registrar_requests();
  return index < requests.size() ? requests[index].c_str() : nullptr;
}

void StandinConsumeTopLevelMessage(FlutterDesktopEngineRef engine, UINT message,
                                   LRESULT result) {
  AsEngine(engine)->ConsumeTopLevelMessage(message, result);
}

// The host sees nothing until the main thread's queue runs. Keep the ticket, since it is the only
// key for reading the reply and for releasing the message.
uint64_t StandinDeliverMessage(FlutterDesktopEngineRef engine,
                               const char* channel, const uint8_t* message,
                               size_t message_size) {
  return AsEngine(engine)->messenger().DeliverToHost(channel, message,
                                                     message_size);
}

StandinReplyState StandinGetReply(FlutterDesktopEngineRef engine,
                                  uint64_t ticket, const uint8_t** reply,
                                  size_t* reply_size) {
  // Stays null when there are no reply bytes to show, which then gives the caller a null pointer
  // and size 0. A received but empty reply gives the same pair, so only the returned state tells
  // the two apart. A three-byte reply gives a pointer to its bytes and size 3.
  const standin::Bytes* bytes = nullptr;
  StandinReplyState state =
      AsEngine(engine)->messenger().ReplyTo(ticket, &bytes);
  *reply = bytes != nullptr && !bytes->empty() ? bytes->data() : nullptr;
  *reply_size = bytes != nullptr ? bytes->size() : 0;
  return state;
}

// Copy the reply first if it is still needed, because the pointer from StandinGetReply refers to
// bytes that are freed here.
void StandinReleaseMessage(FlutterDesktopEngineRef engine, uint64_t ticket) {
  AsEngine(engine)->messenger().ReleaseToHost(ticket);
}

bool StandinHasMessageCallback(FlutterDesktopEngineRef engine,
                               const char* channel) {
  return AsEngine(engine)->messenger().HasCallback(channel);
}

size_t StandinGetHostMessageCount(FlutterDesktopEngineRef engine) {
  return AsEngine(engine)->messenger().HostMessageCount();
}

bool StandinGetHostMessage(FlutterDesktopEngineRef engine, size_t index,
                           StandinHostMessage* message) {
  return AsEngine(engine)->messenger().GetHostMessage(index, message);
}

bool StandinAnswerHostMessage(FlutterDesktopEngineRef engine, size_t index,
                              const uint8_t* reply, size_t reply_size) {
  return AsEngine(engine)->messenger().AnswerHostMessage(index, reply,
                                                         reply_size);
}

// The setting holds for later sends too, until this is called again with false.
void StandinRefuseSendsWithReply(FlutterDesktopEngineRef engine, bool refuse) {
  AsEngine(engine)->messenger().RefuseSendsWithReply(refuse);
}

// Takes no engine handle, so it can still be read after an engine is destroyed, to see whether a
// reference keeps its messenger alive.
int32_t StandinGetLiveMessengerCount(void) {
  return standin::Messenger::LiveCount();
}

bool StandinGetTexture(FlutterDesktopTextureRegistrarRef textures,
                       int64_t texture_id, FlutterDesktopTextureInfo* info) {
  return standin::AsTextures(textures)->Find(texture_id, info);
}
