// BinaryMessengerImpl: the BinaryMessenger over the engine's messenger
// handle. It keeps the channel handlers and turns each incoming message into
// a handler call with a one-shot reply.
#ifndef ORVELLA_EMBEDDING_BINARY_MESSENGER_IMPL_H_
#define ORVELLA_EMBEDDING_BINARY_MESSENGER_IMPL_H_

#include <map>
#include <string>

#include "embedding/binary_messenger.h"
#include "engine_api/flutter_windows_api.h"

namespace flutter {

// Borrows |messenger|. Send and SetHandler are for the main thread; replies
// handed to handlers may be called from any thread and at any time, also
// after the engine is gone (they then do nothing): each reply holds its own
// reference on the engine's messenger and answers under the messenger's lock.
// Destroying this object frees the handlers without unregistering them, so
// its owner destroys it only once the engine no longer calls them (after
// engine shutdown, or after removing every handler).
class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef messenger);
  ~BinaryMessengerImpl() override;
  BinaryMessengerImpl(const BinaryMessengerImpl&) = delete;
  BinaryMessengerImpl& operator=(const BinaryMessengerImpl&) = delete;

  void Send(const std::string& channel, const uint8_t* message,
            size_t message_size, ByteReply reply) const override;
  void SetHandler(const std::string& channel, ByteHandler handler) override;

 private:
  // The engine's message callback; |user_data| is the stored ByteHandler.
  static void DispatchIncoming(FlutterDesktopMessengerRef messenger,
                               const FlutterDesktopMessage* message,
                               void* user_data);

  FlutterDesktopMessengerRef messenger_;
  // The engine holds the address of each entry's handler until the entry is
  // erased, so a replacement is assigned into the existing entry.
  std::map<std::string, ByteHandler> handlers_;
};

}  // namespace flutter

#endif  // ORVELLA_EMBEDDING_BINARY_MESSENGER_IMPL_H_
