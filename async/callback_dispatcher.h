// The callback dispatcher: a process-wide queue of deferred tasks that one
// thread chosen by the application drains, alive while its module reference
// count is above zero.
#ifndef ORVELLA_ASYNC_CALLBACK_DISPATCHER_H_
#define ORVELLA_ASYNC_CALLBACK_DISPATCHER_H_

#include <cstdint>
#include <memory>

#include "async/callback.h"
#include "util/mutex.h"
#include "util/semaphore.h"

namespace firebase {
namespace callback {

// One queued task. The dispatcher's queue and a running dispatch pass share
// ownership of it; an entry handle only observes it. The callback and the
// executing flag are guarded by the execution lock, which all entries of one
// dispatcher share. Destroying an entry disables it, so a task that never
// ran is destroyed with its entry.
class CallbackEntry {
 public:
  CallbackEntry(std::unique_ptr<Callback> callback,
                std::shared_ptr<Mutex> execution_lock);
  ~CallbackEntry();
  CallbackEntry(const CallbackEntry&) = delete;
  CallbackEntry& operator=(const CallbackEntry&) = delete;

  // Destroys the callback unless it is running or already gone; true when it
  // did. The callback is destroyed outside the execution lock.
  bool DisableCallback();
  // Runs the callback (if any) outside the execution lock, then destroys it.
  // A failure it throws is reported at error level. True when it ran.
  bool Execute();

 private:
  std::unique_ptr<Callback> callback_;     // guarded by *execution_lock_
  std::shared_ptr<Mutex> execution_lock_;  // recursive
  bool executing_ = false;                 // guarded by *execution_lock_
};

// Identifies one enqueued entry. Cancelling through a handle whose entry was
// dispatched or discarded is safe and does nothing.
using CallbackHandle = std::weak_ptr<CallbackEntry>;

// Wraps a task for EnqueueBlockingCallback: destroying the wrapper destroys
// the inner task and then posts |done|, so the waiter is released whether
// the task ran or was discarded, and never before the task is gone.
class BlockingCallback : public Callback {
 public:
  BlockingCallback(std::unique_ptr<Callback> inner,
                   std::shared_ptr<Semaphore> done);
  ~BlockingCallback() override;
  void Invoke() override;

 private:
  std::unique_ptr<Callback> inner_;
  std::shared_ptr<Semaphore> done_;
};

// The module reference count. The first reference creates the dispatcher;
// when the count returns to 0 the dispatcher is shut down and every entry
// still queued is destroyed without running. Every queued entry holds one
// reference until a dispatch pass removes it (or it is discarded).
//
// All functions may be called from any thread. No lock is held while a task
// runs, so a task may enqueue, cancel, retain, release or block on others.
void RetainDispatcher();
// Gives one reference back. With |discard_pending| every queued entry is
// first destroyed without running and its reference given back too.
void ReleaseDispatcher(bool discard_pending);
// True while the reference count is above 0 (read without the lock).
bool IsDispatcherActive();
// The current reference count; for diagnostics and tests.
int32_t DispatcherReferenceCount();

// Appends |callback| to the queue (taking a reference for the entry).
CallbackHandle EnqueueCallback(std::unique_ptr<Callback> callback);
// On the callback thread runs |callback| at once and returns an empty
// handle; elsewhere enqueues it.
CallbackHandle RunOrEnqueueCallback(std::unique_ptr<Callback> callback);
// Enqueues |callback| and waits until it has run or been discarded; on the
// callback thread runs it at once instead, so it never waits on itself.
void EnqueueBlockingCallback(std::unique_ptr<Callback> callback);
// Destroys the entry's callback unless it is running or gone; the entry
// stays queued until the next pass removes it and gives back its reference.
// Does nothing while the module is inactive. True when it destroyed it.
bool CancelCallback(const CallbackHandle& handle);
// Runs every queued task on the calling thread, tasks enqueued meanwhile
// included, and records this thread as the callback thread. Two threads
// draining at once share the queue out between them.
void DispatchPendingCallbacks();

}  // namespace callback
}  // namespace firebase

#endif  // ORVELLA_ASYNC_CALLBACK_DISPATCHER_H_
