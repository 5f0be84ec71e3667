// Messenger: the stand-in engine's channel hub between the host and the
// (played) UI side: the host's channel callbacks, the messages each way and
// their replies, and the reference count and lock that keep it usable after
// its engine is gone.
#ifndef ORVELLA_STANDIN_ENGINE_MESSENGER_H_
#define ORVELLA_STANDIN_ENGINE_MESSENGER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine_api/flutter_windows_api.h"
#include "standin/engine/standin_control.h"

namespace standin {

using Bytes = std::vector<uint8_t>;

// Reference counted: made with one reference (its engine's), freed by the
// last Release. Every method may be called from any thread; host callbacks
// run on the main thread, never under the lock. After Detach (engine
// shutdown) it is unavailable: it delivers nothing and accepts nothing, and
// only reports what happened before.
class Messenger {
 public:
  Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  void AddRef();
  void Release();
  // Messengers not yet freed, process-wide.
  static int32_t LiveCount();

  // The lock of FlutterDesktopMessengerLock: while a thread holds it,
  // availability does not change. Recursive.
  void Lock();
  void Unlock();
  bool IsAvailable() const;

  // ---- Host side
  void SetCallback(const std::string& channel,
                   FlutterDesktopMessageCallback callback, void* user_data);
  // Records the message; a message with |reply| is answered later through
  // AnswerHostMessage. False when unavailable or refusing replies.
  bool Send(const std::string& channel, const uint8_t* message,
            size_t message_size, FlutterDesktopBinaryReply reply,
            void* user_data);
  // False (and nothing happens) for a handle that is unknown or used, or
  // when unavailable.
  bool SendResponse(const FlutterDesktopMessageResponseHandle* handle,
                    const uint8_t* reply, size_t reply_size);

  // ---- UI side
  // Queues a message to the host (null |message|: a null message); returns
  // its ticket.
  uint64_t DeliverToHost(const std::string& channel, const uint8_t* message,
                         size_t message_size);
  // |*reply| is set only when the reply was received.
  StandinReplyState ReplyTo(uint64_t ticket, const Bytes** reply) const;
  // Forgets the message |ticket| and its reply.
  void ReleaseToHost(uint64_t ticket);
  bool HasCallback(const std::string& channel) const;

  size_t HostMessageCount() const;
  bool GetHostMessage(size_t index, StandinHostMessage* out) const;
  bool AnswerHostMessage(size_t index, const uint8_t* reply, size_t reply_size);
  void RefuseSendsWithReply(bool refuse);

  // The engine is gone: callbacks are dropped, open requests of the host are
  // answered empty (now, on the calling main thread), unanswered messages to
  // the host end without reply.
  void Detach();

 private:
  struct Callback {
    FlutterDesktopMessageCallback function = nullptr;
    void* user_data = nullptr;
  };
  // The channel and the message are handed over at dispatch; what stays
  // until the ticket is released is the reply's state and bytes.
  struct MessageToHost {
    std::string channel;
    std::optional<Bytes> message;  // nullopt: a null message
    StandinReplyState state = kStandinReplyPending;
    Bytes reply;
  };
  struct MessageFromHost {
    std::string channel;
    std::optional<Bytes> message;
    FlutterDesktopBinaryReply reply = nullptr;  // null: no reply expected
    void* user_data = nullptr;
    bool answered = false;
  };

  ~Messenger();  // through Release only

  // Runs on the main thread: hands message |ticket| to the host's callback.
  void Dispatch(uint64_t ticket);

  std::atomic<int32_t> references_{1};

  mutable std::recursive_mutex lock_;
  bool available_ = true;                      // guarded by lock_
  bool refuse_sends_with_reply_ = false;       // guarded by lock_
  std::map<std::string, Callback> callbacks_;  // guarded by lock_
  // Guarded by lock_; by ticket, until released.
  std::map<uint64_t, MessageToHost> to_host_;
  std::deque<MessageFromHost> from_host_;  // guarded by lock_; never shrinks
};

}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_MESSENGER_H_
