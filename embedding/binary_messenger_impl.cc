#include "embedding/binary_messenger_impl.h"

#include <iostream>
#include <memory>
#include <utility>

#include "embedding/internal/callback_guard.h"

namespace flutter {
namespace {

// Holds the engine's messenger lock for a scope. Unlocks with what the lock
// call returned, and only if that is not null.
class ScopedMessengerLock {
 public:
  explicit ScopedMessengerLock(FlutterDesktopMessengerRef messenger)
      : locked_(FlutterDesktopMessengerLock(messenger)) {}
  ~ScopedMessengerLock() {
    if (locked_ != nullptr) FlutterDesktopMessengerUnlock(locked_);
  }
  ScopedMessengerLock(const ScopedMessengerLock&) = delete;
  ScopedMessengerLock& operator=(const ScopedMessengerLock&) = delete;

 private:
  FlutterDesktopMessengerRef locked_;
};

// The state of one incoming message's answer, shared by every copy of its
// ByteReply. It keeps a reference on the messenger for as long as it lives,
// so answering stays safe after the engine is gone.
class ReplyState {
 public:
  ReplyState(FlutterDesktopMessengerRef messenger,
             const FlutterDesktopMessageResponseHandle* response_handle)
      : messenger_(FlutterDesktopMessengerAddRef(messenger)),
        response_handle_(response_handle) {}
  ~ReplyState() { FlutterDesktopMessengerRelease(messenger_); }
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  void Answer(const uint8_t* reply, size_t reply_size) {
    ScopedMessengerLock lock(messenger_);
    if (!FlutterDesktopMessengerIsAvailable(messenger_)) return;
    if (response_handle_ == nullptr) {
      std::cerr << "Error: Response can be set only once. Ignoring duplicate "
                   "response."
                << std::endl;
      return;
    }
    FlutterDesktopMessengerSendResponse(messenger_, response_handle_, reply,
                                        reply_size);
    response_handle_ = nullptr;
  }

 private:
  FlutterDesktopMessengerRef messenger_;
  // Cleared once used; guarded by the messenger lock.
  const FlutterDesktopMessageResponseHandle* response_handle_;
};

// The engine's reply callback for Send; |user_data| is the heap-held
// ByteReply, freed here after its one call.
void ForwardReply(const uint8_t* reply, size_t reply_size, void* user_data) {
  std::unique_ptr<ByteReply> callback(static_cast<ByteReply*>(user_data));
  internal::RunCallback("a message reply",
                        [&] { (*callback)(reply, reply_size); });
}

}  // namespace

BinaryMessengerImpl::BinaryMessengerImpl(FlutterDesktopMessengerRef messenger)
    : messenger_(messenger) {}

BinaryMessengerImpl::~BinaryMessengerImpl() = default;

void BinaryMessengerImpl::Send(const std::string& channel,
                               const uint8_t* message, size_t message_size,
                               ByteReply reply) const {
  if (!reply) {
    FlutterDesktopMessengerSend(messenger_, channel.c_str(), message,
                                message_size);
    return;
  }
  auto held_reply = std::make_unique<ByteReply>(std::move(reply));
  if (FlutterDesktopMessengerSendWithReply(messenger_, channel.c_str(), message,
                                           message_size, &ForwardReply,
                                           held_reply.get())) {
    held_reply.release();  // ForwardReply frees it
  }
}

void BinaryMessengerImpl::SetHandler(const std::string& channel,
                                     ByteHandler handler) {
  if (!handler) {
    handlers_.erase(channel);
    FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr,
                                       nullptr);
    return;
  }
  ByteHandler& stored = handlers_[channel];
  stored = std::move(handler);
  FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(),
                                     &DispatchIncoming, &stored);
}

void BinaryMessengerImpl::DispatchIncoming(FlutterDesktopMessengerRef messenger,
                                           const FlutterDesktopMessage* message,
                                           void* user_data) {
  const auto& handler = *static_cast<const ByteHandler*>(user_data);
  internal::RunCallback("a channel handler", [&] {
    auto state =
        std::make_shared<ReplyState>(messenger, message->response_handle);
    ByteReply reply = [state](const uint8_t* bytes, size_t size) {
      state->Answer(bytes, size);
    };
    handler(message->message, message->message_size, reply);
  });
}

}  // namespace flutter
