// The engine interface (engine_api/flutter_windows_api.h) over the stand-in
// objects. Every entry is counted; null handles are tolerated and do nothing.

#include "engine_api/flutter_windows_api.h"

#include <cstdio>
#include <memory>

#include "standin/engine/call_counts.h"
#include "standin/engine/engine.h"
#include "standin/engine/handles.h"
#include "standin/engine/platform.h"
#include "standin/engine/scripted_run.h"

using standin::AsEngine;
using standin::AsHandle;
using standin::AsMessenger;
using standin::AsRegistrar;
using standin::AsTextures;
using standin::AsView;
using standin::AsViewController;
using standin::Count;
using standin::Engine;
using standin::ViewController;

// ---- Process
// -----------------------------------------------------------------

void FlutterDesktopResyncOutputStreams(void) {
  // Count takes a pointer to a member of StandinCallCounts, which names the counter to raise.
  Count(&StandinCallCounts::output_stream_resyncs);
  // The stand-in writes through the C run-time's streams, which it shares
  // with the host, so they already follow a reopen; flushing is all there is.
  std::fflush(stdout);
  std::fflush(stderr);
}

UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor) {
  return standin::platform::DpiForMonitor(monitor);
}

// ---- Engine
// ------------------------------------------------------------------

FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* properties) {
  // Counted before the null check, so failed attempts show up in the counts as well.
  Count(&StandinCallCounts::engine_creates);
  if (properties == nullptr) return nullptr;
  // release() hands the engine to the caller, who gives it back through
  // FlutterDesktopEngineDestroy or FlutterDesktopViewControllerCreate. If creation failed, the
  // pointer is null and so is the handle.
  return AsHandle(Engine::Create(*properties).release());
}

bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
  Count(&StandinCallCounts::engine_destroys);
  // An engine taken over by a view controller ends with it, not here.
  if (engine == nullptr || AsEngine(engine)->taken_over()) return false;
  // Requests the host left open are answered empty during this delete, so their reply callbacks
  // can run before the function returns.
  delete AsEngine(engine);
  return true;
}

FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(
    FlutterDesktopEngineRef engine) {
  if (engine == nullptr) return nullptr;
  // Borrowed: no reference is added. A caller that keeps the messenger beyond the engine's life
  // must call FlutterDesktopMessengerAddRef.
  return AsHandle(&AsEngine(engine)->messenger());
}

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name) {
  Count(&StandinCallCounts::registrar_requests);
  if (engine == nullptr || plugin_name == nullptr) return nullptr;
  // The registrar belongs to the engine. A repeated name gives the same one, but each request is
  // counted.
  return AsHandle(&AsEngine(engine)->RegistrarFor(plugin_name));
}

void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine) {
  // Counting is the whole effect; |engine| is not used, so null needs no check.
  Count(&StandinCallCounts::system_font_reloads);
}

void FlutterDesktopEngineSetNextFrameCallback(
    FlutterDesktopEngineRef engine, FlutterDesktopOnNextFrame callback,
    void* user_data) {
  Count(&StandinCallCounts::next_frame_callbacks_set);
  if (engine == nullptr) return;
  // The callback fires for one frame only and has to be set again for another. |user_data| must
  // stay valid until then.
  AsEngine(engine)->SetNextFrameCallback(callback, user_data);
}

// ---- View controller and view ----------------------------------------------

FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(
    int width, int height, FlutterDesktopEngineRef engine) {
  Count(&StandinCallCounts::view_controller_creates);
  if (engine == nullptr) return nullptr;
  auto controller = std::make_unique<ViewController>();
  // Ownership moves before the view is started. If StartView then fails, the early return deletes
  // the controller and the engine with it, so the caller must not use or destroy its engine handle
  // after a null result.
  controller->engine.reset(AsEngine(engine));
  if (!controller->engine->StartView(width, height)) return nullptr;
  return AsHandle(controller.release());
}

void FlutterDesktopViewControllerDestroy(
    FlutterDesktopViewControllerRef controller) {
  Count(&StandinCallCounts::view_controller_destroys);
  // Also deletes the engine the controller owns. Deleting null does nothing, so there is no check
  // as in the functions around it.
  delete AsViewController(controller);
}

FlutterDesktopViewRef FlutterDesktopViewControllerGetView(
    FlutterDesktopViewControllerRef controller) {
  if (controller == nullptr) return nullptr;
  // The view is the engine's, not the controller's own, so the handle is good only while the
  // engine lives.
  return AsHandle(AsViewController(controller)->engine->view());
}

void FlutterDesktopViewControllerForceRedraw(
    FlutterDesktopViewControllerRef controller) {
  Count(&StandinCallCounts::force_redraws);
  if (controller == nullptr) return;
  // Only asks for a frame; it is produced later, when the message loop runs.
  AsViewController(controller)->engine->RequestFrame();
}

bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND window, UINT message,
    WPARAM wparam, LPARAM lparam, LRESULT* result) {
  Count(&StandinCallCounts::top_level_messages);
  if (controller == nullptr || result == nullptr) return false;
  // The scripted run sees the message first and whether or not the engine handles it. It has no
  // say in the return value, which comes from the engine alone.
  standin::scripted_run::TopLevelMessage(window, message, wparam);
  return AsViewController(controller)
      ->engine->HandleTopLevelMessage(message, result);
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) {
  if (view == nullptr) return nullptr;
  return AsView(view)->window();
}

// ---- Messenger
// -----------------------------------------------------------------

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                 const char* channel, const uint8_t* message,
                                 size_t message_size) {
  Count(&StandinCallCounts::sends);
  // A null |message| is not refused here, because a null message of size 0 is a valid one.
  if (messenger == nullptr || channel == nullptr) return false;
  // Shares Send with the variant below; the null reply callback marks the message as one that
  // expects no answer.
  return AsMessenger(messenger)->Send(channel, message, message_size, nullptr,
                                      nullptr);
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef messenger,
                                          const char* channel,
                                          const uint8_t* message,
                                          size_t message_size,
                                          FlutterDesktopBinaryReply reply,
                                          void* user_data) {
  Count(&StandinCallCounts::sends_with_reply);
  if (messenger == nullptr || channel == nullptr) return false;
  return AsMessenger(messenger)->Send(channel, message, message_size, reply,
                                      user_data);
}

void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger,
    const FlutterDesktopMessageResponseHandle* response_handle,
    const uint8_t* reply, size_t reply_size) {
  // The function returns nothing, so the counters are the only trace of what happened. A null
  // messenger and a null, used or unknown handle all end up as misuses.
  const bool answered =
      messenger != nullptr &&
      AsMessenger(messenger)->SendResponse(response_handle, reply, reply_size);
  Count(answered ? &StandinCallCounts::responses
                 : &StandinCallCounts::response_misuses);
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                        const char* channel,
                                        FlutterDesktopMessageCallback callback,
                                        void* user_data) {
  // The callback decides the counter, since one function both sets and clears: a null callback
  // removes the channel's listener.
  Count(callback != nullptr ? &StandinCallCounts::callbacks_set
                            : &StandinCallCounts::callbacks_cleared);
  if (messenger == nullptr || channel == nullptr) return;
  AsMessenger(messenger)->SetCallback(channel, callback, user_data);
}

FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(
    FlutterDesktopMessengerRef messenger) {
  Count(&StandinCallCounts::messenger_add_refs);
  if (messenger != nullptr) AsMessenger(messenger)->AddRef();
  // Returns the same handle, so the call can stand inside an assignment.
  return messenger;
}

void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  Count(&StandinCallCounts::messenger_releases);
  // May free the messenger if this was the last reference; the caller must not use the handle
  // afterwards.
  if (messenger != nullptr) AsMessenger(messenger)->Release();
}

bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  // Can still be asked after the engine has shut down, as long as the caller holds a reference;
  // the answer is then false.
  return messenger != nullptr && AsMessenger(messenger)->IsAvailable();
}

FlutterDesktopMessengerRef FlutterDesktopMessengerLock(
    FlutterDesktopMessengerRef messenger) {
  // The handle comes back whether or not the messenger is still available, so holding the lock
  // does not prove that the engine lives. Each call needs a matching
  // FlutterDesktopMessengerUnlock.
  if (messenger != nullptr) AsMessenger(messenger)->Lock();
  return messenger;
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger) {
  if (messenger != nullptr) AsMessenger(messenger)->Unlock();
}

// ---- Plugin registrar
// --------------------------------------------------------

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  Count(&StandinCallCounts::registrar_messenger_gets);
  if (registrar == nullptr) return nullptr;
  // Goes through the registrar's engine, so the result equals that of
  // FlutterDesktopEngineGetMessenger, again without a new reference.
  return AsHandle(&AsRegistrar(registrar)->engine->messenger());
}

FlutterDesktopTextureRegistrarRef FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  Count(&StandinCallCounts::registrar_texture_registrar_gets);
  if (registrar == nullptr) return nullptr;
  // The texture registrar is the engine's, so plugins of one engine share it and its ids.
  return AsHandle(&AsRegistrar(registrar)->engine->textures());
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(
    FlutterDesktopPluginRegistrarRef registrar) {
  Count(&StandinCallCounts::registrar_view_gets);
  if (registrar == nullptr) return nullptr;
  // Null until a view controller has been created for the engine; a plugin registered before that
  // must cope with it.
  return AsHandle(AsRegistrar(registrar)->engine->view());
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopOnPluginRegistrarDestroyed callback) {
  Count(&StandinCallCounts::destruction_handlers_set);
  // There is one slot per registrar: a second call replaces the first handler, and null removes
  // it.
  if (registrar != nullptr) AsRegistrar(registrar)->on_destroyed = callback;
}

// ---- Texture registrar
// -------------------------------------------------------

int64_t FlutterDesktopTextureRegistrarRegisterExternalTexture(
    FlutterDesktopTextureRegistrarRef textures,
    const FlutterDesktopTextureInfo* info) {
  Count(&StandinCallCounts::textures_registered);
  // -1 is also what a refused texture type gives, while valid ids are positive, so callers need a
  // single check.
  if (textures == nullptr || info == nullptr) return -1;
  return AsTextures(textures)->Register(*info);
}

bool FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    FlutterDesktopTextureRegistrarRef textures, int64_t texture_id) {
  Count(&StandinCallCounts::texture_frames_marked);
  return textures != nullptr &&
         AsTextures(textures)->MarkFrameAvailable(texture_id);
}

void FlutterDesktopTextureRegistrarUnregisterExternalTexture(
    FlutterDesktopTextureRegistrarRef textures, int64_t texture_id,
    FlutterDesktopOnTextureUnregistered callback, void* user_data) {
  Count(&StandinCallCounts::textures_unregistered);
  // |callback| does not run on this path, so whatever |user_data| points to stays the caller's to
  // free.
  if (textures == nullptr) return;
  // The callback runs later on the main thread, so |user_data| must outlive this call.
  AsTextures(textures)->Unregister(texture_id, callback, user_data);
}
