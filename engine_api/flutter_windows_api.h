// The C interface of the UI engine library, flutter_windows.dll: engine, view
// controller, view, messenger, plugin registrar and texture registrar
// functions over opaque handles, and the records passed by pointer, with the
// exact layouts the library expects. The host links against any library of
// this interface; in this project that is our stand-in (standin/engine).
//
// Every callback the library makes arrives on the thread that runs the
// message loop (the main thread).
#ifndef ORVELLA_ENGINE_API_FLUTTER_WINDOWS_API_H_
#define ORVELLA_ENGINE_API_FLUTTER_WINDOWS_API_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "engine_api/window_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Handles ---------------------------------------------------------------
// All handles are owned by the library; the host borrows them and ends only
// those it created (engine, view controller) through the matching function.

typedef struct FlutterDesktopEngine* FlutterDesktopEngineRef;
typedef struct FlutterDesktopViewController* FlutterDesktopViewControllerRef;
typedef struct FlutterDesktopView* FlutterDesktopViewRef;
typedef struct FlutterDesktopMessenger* FlutterDesktopMessengerRef;
typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;
typedef struct FlutterDesktopTextureRegistrar*
    FlutterDesktopTextureRegistrarRef;
// Identifies one incoming message until it is answered.
typedef struct FlutterDesktopMessageResponseHandle
    FlutterDesktopMessageResponseHandle;

// ---- Records
// -----------------------------------------------------------------

// What the engine runs (48 bytes). Every pointer need only be valid during
// FlutterDesktopEngineCreate.
typedef struct {
  const wchar_t* assets_path;       // NUL-terminated wide text
  const wchar_t* icu_data_path;     // NUL-terminated wide text
  const wchar_t* aot_library_path;  // NUL-terminated wide text
  // NUL-terminated UTF-8; an empty name is an empty string, never null.
  const char* entry_point;
  int32_t entry_point_argc;
  // |entry_point_argc| NUL-terminated UTF-8 strings; null when the count is 0.
  const char** entry_point_argv;
} FlutterDesktopEngineProperties;

// One incoming channel message, valid during the message callback only.
typedef struct {
  size_t record_size;  // sizeof(FlutterDesktopMessage)
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  const FlutterDesktopMessageResponseHandle* response_handle;
} FlutterDesktopMessage;

// Pixel data and GPU surfaces that texture callbacks return. The host only
// passes their addresses through, so their layouts are not declared here.
typedef struct FlutterDesktopPixelBuffer FlutterDesktopPixelBuffer;
typedef struct FlutterDesktopGpuSurfaceDescriptor
    FlutterDesktopGpuSurfaceDescriptor;

typedef const FlutterDesktopPixelBuffer* (*FlutterDesktopPixelBufferCallback)(
    size_t width, size_t height, void* user_data);
typedef const FlutterDesktopGpuSurfaceDescriptor* (
    *FlutterDesktopGpuSurfaceCallback)(size_t width, size_t height,
                                       void* user_data);

enum {
  kFlutterDesktopPixelBufferTexture = 0,
  kFlutterDesktopGpuSurfaceTexture = 1,
};

typedef struct {
  FlutterDesktopPixelBufferCallback callback;
  void* user_data;
} FlutterDesktopPixelBufferTextureConfig;

typedef struct {
  size_t record_size;  // sizeof(FlutterDesktopGpuSurfaceTextureConfig)
  int32_t surface_type;
  FlutterDesktopGpuSurfaceCallback callback;
  void* user_data;
} FlutterDesktopGpuSurfaceTextureConfig;

// An external texture to register (40 bytes); bytes that no field of the
// chosen kind covers are zero.
typedef struct {
  int32_t type;  // kFlutterDesktopPixelBufferTexture or ...GpuSurfaceTexture
  union {
    FlutterDesktopPixelBufferTextureConfig pixel_buffer_config;
    FlutterDesktopGpuSurfaceTextureConfig gpu_surface_config;
  };
} FlutterDesktopTextureInfo;

// ---- Callbacks
// ---------------------------------------------------------------

typedef void (*FlutterDesktopBinaryReply)(const uint8_t* reply,
                                          size_t reply_size, void* user_data);
typedef void (*FlutterDesktopMessageCallback)(
    FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
    void* user_data);
typedef void (*FlutterDesktopOnPluginRegistrarDestroyed)(
    FlutterDesktopPluginRegistrarRef registrar);
typedef void (*FlutterDesktopOnNextFrame)(void* user_data);
typedef void (*FlutterDesktopOnTextureUnregistered)(void* user_data);

// ---- Process
// -----------------------------------------------------------------

// Makes the library's own standard streams follow the process's, after the
// host has reopened them.
void FlutterDesktopResyncOutputStreams(void);

// The monitor's DPI; 96 means 100 %.
UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor);

// ---- Engine
// ------------------------------------------------------------------

// Null when the engine cannot be created (for example, a missing assets
// directory).
FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* properties);
// Shuts down and frees an engine that no view controller has taken over.
bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine);
FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(
    FlutterDesktopEngineRef engine);
// One registrar per plugin name for the engine's lifetime.
FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name);
void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine);
// |callback|(|user_data|) once, after the next frame; replaces an earlier
// registration.
void FlutterDesktopEngineSetNextFrameCallback(
    FlutterDesktopEngineRef engine, FlutterDesktopOnNextFrame callback,
    void* user_data);

// ---- View controller and view ----------------------------------------------

// Takes over |engine| (also on failure) and runs it with a view of
// |width| x |height| pixels. Null on failure.
FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(
    int width, int height, FlutterDesktopEngineRef engine);
// Destroys the view controller, its view and its engine.
void FlutterDesktopViewControllerDestroy(
    FlutterDesktopViewControllerRef controller);
FlutterDesktopViewRef FlutterDesktopViewControllerGetView(
    FlutterDesktopViewControllerRef controller);
void FlutterDesktopViewControllerForceRedraw(
    FlutterDesktopViewControllerRef controller);
// Offers a message of the top-level window to the engine first. True means
// consumed, with the message's result in |*result|.
bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND window, UINT message,
    WPARAM wparam, LPARAM lparam, LRESULT* result);
// The view's child window.
HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view);

// ---- Messenger
// -----------------------------------------------------------------

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                 const char* channel, const uint8_t* message,
                                 size_t message_size);
// True: |reply|(bytes, size, |user_data|) comes exactly once. False: never.
bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef messenger,
                                          const char* channel,
                                          const uint8_t* message,
                                          size_t message_size,
                                          FlutterDesktopBinaryReply reply,
                                          void* user_data);
// Answers an incoming message; uses up |response_handle|.
void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger,
    const FlutterDesktopMessageResponseHandle* response_handle,
    const uint8_t* reply, size_t reply_size);
// |callback| receives every message on |channel|; null removes it.
void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                        const char* channel,
                                        FlutterDesktopMessageCallback callback,
                                        void* user_data);
// Reference counting keeps the messenger valid after its engine is gone.
FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(
    FlutterDesktopMessengerRef messenger);
void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger);
// False once the engine is gone. Stable between Lock and Unlock.
bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger);
// Returns |messenger|, locked (recursively) for the calling thread.
FlutterDesktopMessengerRef FlutterDesktopMessengerLock(
    FlutterDesktopMessengerRef messenger);
void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger);

// ---- Plugin registrar
// --------------------------------------------------------

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar);
FlutterDesktopTextureRegistrarRef FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
// Null while the engine has no view.
FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(
    FlutterDesktopPluginRegistrarRef registrar);
// |callback|(|registrar|) when the registrar is destroyed at engine shutdown.
void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopOnPluginRegistrarDestroyed callback);

// ---- Texture registrar
// -------------------------------------------------------

// The new texture's id, or -1.
int64_t FlutterDesktopTextureRegistrarRegisterExternalTexture(
    FlutterDesktopTextureRegistrarRef textures,
    const FlutterDesktopTextureInfo* info);
bool FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    FlutterDesktopTextureRegistrarRef textures, int64_t texture_id);
// |callback|(|user_data|) once after removal, unless |callback| is null.
void FlutterDesktopTextureRegistrarUnregisterExternalTexture(
    FlutterDesktopTextureRegistrarRef textures, int64_t texture_id,
    FlutterDesktopOnTextureUnregistered callback, void* user_data);

#ifdef __cplusplus
}  // extern "C"

// The record layouts are the library's binary interface (64-bit).
static_assert(sizeof(void*) == 8, "the engine interface is 64-bit only");
static_assert(sizeof(FlutterDesktopEngineProperties) == 48, "");
static_assert(offsetof(FlutterDesktopEngineProperties, entry_point) == 24, "");
static_assert(offsetof(FlutterDesktopEngineProperties, entry_point_argc) == 32,
              "");
static_assert(offsetof(FlutterDesktopEngineProperties, entry_point_argv) == 40,
              "");
static_assert(offsetof(FlutterDesktopMessage, message) == 16, "");
static_assert(offsetof(FlutterDesktopMessage, message_size) == 24, "");
static_assert(offsetof(FlutterDesktopMessage, response_handle) == 32, "");
static_assert(sizeof(FlutterDesktopTextureInfo) == 40, "");
static_assert(offsetof(FlutterDesktopTextureInfo, pixel_buffer_config) == 8,
              "");
static_assert(sizeof(FlutterDesktopGpuSurfaceTextureConfig) == 32, "");
static_assert(offsetof(FlutterDesktopGpuSurfaceTextureConfig, surface_type) ==
                  8,
              "");
static_assert(offsetof(FlutterDesktopGpuSurfaceTextureConfig, callback) == 16,
              "");
#endif  // __cplusplus

#endif  // ORVELLA_ENGINE_API_FLUTTER_WINDOWS_API_H_
