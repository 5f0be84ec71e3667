/*
 * Carries channel messages between the host and the UI side, and keeps each one's reply state
 * until it is asked for. A message to the host is stored under a ticket, posted to the main
 * thread's queue, handed to the channel's callback there, and answered through a handle made from
 * the same ticket. A message from the host is appended to a list and answered by its index. State
 * is read and changed under one lock, but callbacks are copied out and run after it is released.
 * Detach closes both directions.
 */
#include "standin/engine/messenger.h"

#include <utility>

#include "standin/engine/handles.h"
#include "standin/engine/task_queue.h"

namespace standin {
namespace {

// Atomic because messengers may be made and freed on different threads, outside any one
// messenger's lock.
std::atomic<int32_t> live_messengers{0};

// Tickets are unique in the process, so a response handle given to one
// messenger is unknown to every other.
std::atomic<uint64_t> next_ticket{1};

// A response handle is its message's ticket dressed as a pointer: there is
// nothing to free, and a stale or repeated handle is caught by lookup.
const FlutterDesktopMessageResponseHandle* HandleFor(uint64_t ticket) {
  // Ticket 5 becomes the pointer value 5, which must never be dereferenced. Tickets start at 1, so
  // the first handles are not null.
  return reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(
      static_cast<uintptr_t>(ticket));
}
uint64_t TicketOf(const FlutterDesktopMessageResponseHandle* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

// A null pointer gives nullopt whatever |size| says; a non-null pointer with size 0 gives an empty
// message. DataOf keeps the two apart on the way out.
std::optional<Bytes> CopyMessage(const uint8_t* message, size_t size) {
  if (message == nullptr) return std::nullopt;
  return Bytes(message, message + size);
}

// The pointer leads into |message| itself, so it is good only while that optional lives unchanged.
const uint8_t* DataOf(const std::optional<Bytes>& message) {
  if (!message) return nullptr;
  static const uint8_t kEmpty = 0;  // non-null, for empty non-null messages
  return message->empty() ? &kEmpty : message->data();
}

}  // namespace

Messenger::Messenger() { ++live_messengers; }

Messenger::~Messenger() { --live_messengers; }

void Messenger::AddRef() { ++references_; }

void Messenger::Release() {
  // The decrement and the test are one atomic step, so just one caller sees zero. No member may be
  // touched after this line.
  if (--references_ == 0) delete this;
}

int32_t Messenger::LiveCount() { return live_messengers; }

void Messenger::Lock() { lock_.lock(); }

void Messenger::Unlock() { lock_.unlock(); }

bool Messenger::IsAvailable() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return available_;
}

void Messenger::SetCallback(const std::string& channel,
                            FlutterDesktopMessageCallback callback,
                            void* user_data) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!available_) return;
  if (callback == nullptr) {
    callbacks_.erase(channel);
  } else {
    callbacks_[channel] = Callback{callback, user_data};
  }
}

bool Messenger::Send(const std::string& channel, const uint8_t* message,
                     size_t message_size, FlutterDesktopBinaryReply reply,
                     void* user_data) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Refusal affects only sends that want a reply; the others are still recorded.
  if (!available_ || (reply != nullptr && refuse_sends_with_reply_)) {
    return false;
  }
  MessageFromHost& entry = from_host_.emplace_back();
  entry.channel = channel;
  entry.message = CopyMessage(message, message_size);
  entry.reply = reply;
  entry.user_data = user_data;
  return true;
}

bool Messenger::SendResponse(const FlutterDesktopMessageResponseHandle* handle,
                             const uint8_t* reply, size_t reply_size) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto entry = to_host_.find(TicketOf(handle));
  // The first response moves the state on from pending, so a second one with the same handle fails
  // here, as does one after Detach.
  if (!available_ || entry == to_host_.end() ||
      entry->second.state != kStandinReplyPending) {
    return false;
  }
  entry->second.state = kStandinReplyReceived;
  // A null |reply| still counts as received and leaves the stored bytes empty.
  if (reply != nullptr) entry->second.reply.assign(reply, reply + reply_size);
  return true;
}

uint64_t Messenger::DeliverToHost(const std::string& channel,
                                  const uint8_t* message, size_t message_size) {
  const uint64_t ticket = next_ticket++;
  {
    // The entry must be stored before the task is posted: the main thread may run Dispatch at once
    // and would find no ticket.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    MessageToHost& entry = to_host_[ticket];
    entry.channel = channel;
    entry.message = CopyMessage(message, message_size);
  }
  AddRef();  // kept alive until delivered
  MainThreadQueue::Instance().Post([this, ticket] {
    Dispatch(ticket);
    Release();
  });
  return ticket;
}

void Messenger::Dispatch(uint64_t ticket) {
  Callback callback;
  std::string channel;
  std::optional<Bytes> bytes;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto entry = to_host_.find(ticket);
    if (entry == to_host_.end()) return;  // released before delivery
    MessageToHost& message = entry->second;
    // Detach may have ended the message while its task was still queued.
    if (message.state != kStandinReplyPending) return;
    auto found = callbacks_.find(message.channel);
    if (found == callbacks_.end()) {
      // Nobody listens on the channel: the UI side gets an empty reply.
      message.state = kStandinReplyReceived;
      return;
    }
    // A copy, since the host may replace or remove its callback once the lock is released.
    callback = found->second;
    // Delivered once, so the entry need not keep them any longer.
    channel = std::move(message.channel);
    // A moved-from optional still holds a value, so the reset below is what really makes the
    // entry's message null.
    bytes = std::move(message.message);
    message.channel.clear();
    message.message.reset();
  }
  FlutterDesktopMessage record = {};
  record.record_size = sizeof(record);
  // The record points into this function's locals: the host can use the channel and the bytes only
  // until its callback returns.
  record.channel = channel.c_str();
  record.message = DataOf(bytes);
  record.message_size = bytes ? bytes->size() : 0;
  record.response_handle = HandleFor(ticket);
  callback.function(AsHandle(this), &record, callback.user_data);
}

// The reply pointer leads into the map entry, and stays good until ReleaseToHost erases that
// ticket. Adding other tickets does not move it.
StandinReplyState Messenger::ReplyTo(uint64_t ticket,
                                     const Bytes** reply) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto entry = to_host_.find(ticket);
  if (entry == to_host_.end()) return kStandinReplyNone;
  if (entry->second.state == kStandinReplyReceived) {
    *reply = &entry->second.reply;
  }
  return entry->second.state;
}

void Messenger::ReleaseToHost(uint64_t ticket) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  to_host_.erase(ticket);
}

bool Messenger::HasCallback(const std::string& channel) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return callbacks_.count(channel) != 0;
}

size_t Messenger::HostMessageCount() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return from_host_.size();
}

bool Messenger::GetHostMessage(size_t index, StandinHostMessage* out) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (index >= from_host_.size()) return false;
  const MessageFromHost& message = from_host_[index];
  // These pointers stay good as long as the messenger lives: entries are never removed, and a
  // deque does not move its elements when it grows at the end.
  out->channel = message.channel.c_str();
  out->message = DataOf(message.message);
  out->message_size = message.message ? message.message->size() : 0;
  out->expects_reply = message.reply != nullptr;
  out->answered = message.answered;
  return true;
}

bool Messenger::AnswerHostMessage(size_t index, const uint8_t* reply,
                                  size_t reply_size) {
  FlutterDesktopBinaryReply callback;
  void* user_data;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (index >= from_host_.size()) return false;
    MessageFromHost& message = from_host_[index];
    if (message.reply == nullptr || message.answered) return false;
    // Marked before the reply is posted, so a second answer is refused even while the first still
    // waits in the queue.
    message.answered = true;
    callback = message.reply;
    user_data = message.user_data;
  }
  std::optional<Bytes> bytes = CopyMessage(reply, reply_size);
  // The task owns a copy of the bytes and does not use the messenger, so both the caller's buffer
  // and the messenger may be gone when it runs.
  MainThreadQueue::Instance().Post([callback, user_data, bytes] {
    callback(DataOf(bytes), bytes ? bytes->size() : 0, user_data);
  });
  return true;
}

void Messenger::RefuseSendsWithReply(bool refuse) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  refuse_sends_with_reply_ = refuse;
}

void Messenger::Detach() {
  std::vector<std::pair<FlutterDesktopBinaryReply, void*>> open_requests;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    available_ = false;
    callbacks_.clear();
    // Entries are kept, so ReplyTo can still report replies that came in earlier.
    for (auto& entry : to_host_) {
      if (entry.second.state == kStandinReplyPending) {
        entry.second.state = kStandinReplyNone;
      }
    }
    for (MessageFromHost& message : from_host_) {
      if (message.reply != nullptr && !message.answered) {
        message.answered = true;
        open_requests.emplace_back(message.reply, message.user_data);
      }
    }
  }
  // Called after the lock is released and |available_| is false: a reply callback that sends again
  // is turned down, so the list of open requests cannot grow.
  for (auto& [reply, user_data] : open_requests) reply(nullptr, 0, user_data);
}

}  // namespace standin
