#include "async/callback_dispatcher.h"

#include <atomic>
#include <list>
#include <thread>
#include <utility>

#include "async/internal/guarded_invoke.h"
#include "util/log.h"

namespace firebase {
namespace callback {
namespace {

// The queue of one dispatcher generation. The module state and running
// dispatch passes share it, so a pass never outlives the object it drains.
// The queue lock is innermost: nothing else is locked and no task code runs
// while it is held.
class Dispatcher {
 public:
  Dispatcher()
      : queue_lock_(MutexMode::Recursive),
        execution_lock_(std::make_shared<Mutex>(MutexMode::Recursive)) {}

  // Appends the entry; a dispatcher already shut down destroys it instead.
  CallbackHandle Append(std::unique_ptr<Callback> callback) {
    auto entry =
        std::make_shared<CallbackEntry>(std::move(callback), execution_lock_);
    CallbackHandle handle = entry;
    {
      ScopedMutexHold hold(queue_lock_);
      if (!shut_down_) {
        queue_.push_back(std::move(entry));
        return handle;
      }
    }
    return CallbackHandle();
  }

  // Runs queued entries oldest first until the queue is empty; returns how
  // many were taken off the queue.
  int32_t RunPending() {
    int32_t taken = 0;
    queue_lock_.Acquire();
    while (!queue_.empty()) {
      std::shared_ptr<CallbackEntry> entry = std::move(queue_.front());
      queue_.pop_front();
      queue_lock_.Release();
      entry->Execute();
      entry.reset();
      ++taken;
      queue_lock_.Acquire();
    }
    queue_lock_.Release();
    return taken;
  }

  // Destroys every queued entry, oldest first; returns how many.
  int32_t DiscardAll() {
    std::list<std::shared_ptr<CallbackEntry>> discarded;
    {
      ScopedMutexHold hold(queue_lock_);
      discarded.swap(queue_);
    }
    const auto count = static_cast<int32_t>(discarded.size());
    while (!discarded.empty()) discarded.pop_front();
    return count;
  }

  // Ends this generation: queued entries are destroyed newest first and
  // later appends are refused.
  void ShutDown() {
    std::list<std::shared_ptr<CallbackEntry>> pending;
    {
      ScopedMutexHold hold(queue_lock_);
      shut_down_ = true;
      pending.swap(queue_);
    }
    if (!pending.empty()) {
      LogAtWarning("Callback dispatcher shut down with %d pending callbacks",
                   static_cast<int>(pending.size()));
    }
    while (!pending.empty()) pending.pop_back();
  }

 private:
  Mutex queue_lock_;
  std::shared_ptr<Mutex> execution_lock_;
  std::list<std::shared_ptr<CallbackEntry>> queue_;  // guarded by queue_lock_
  bool shut_down_ = false;                           // guarded by queue_lock_
};

// Process-wide state. Made on the heap during static initialisation (or on
// first use by an earlier static initialiser) and never destroyed, so it
// stays usable while other static objects are torn down at exit.
struct Module {
  Mutex lock{MutexMode::Recursive};
  std::atomic<int32_t> ref_count{0};       // written under lock
  std::shared_ptr<Dispatcher> dispatcher;  // guarded by lock; null at count 0
  std::thread::id callback_thread;         // guarded by lock
  bool callback_thread_known = false;      // guarded by lock
};

Module& TheModule() {
  static Module* const module = new Module;
  return *module;
}
Module& g_module_at_startup = TheModule();

// Requires the module lock.
std::shared_ptr<Dispatcher> RetainLocked(Module& module) {
  if (module.ref_count.load(std::memory_order_relaxed) == 0) {
    module.dispatcher = std::make_shared<Dispatcher>();
  }
  module.ref_count.fetch_add(1, std::memory_order_relaxed);
  return module.dispatcher;
}

void ReleaseReferences(int32_t k) {
  Module& module = TheModule();
  std::shared_ptr<Dispatcher> retired;
  {
    ScopedMutexHold hold(module.lock);
    int32_t count = module.ref_count.load(std::memory_order_relaxed);
    if (count == 0) {
      LogAtWarning("Callback module already shut down");
      return;
    }
    count -= k;
    if (count < 0) {
      LogAtDebug("WARNING: Callback module ref count = %d", count);
      count = 0;
    }
    module.ref_count.store(count, std::memory_order_relaxed);
    if (count == 0) retired = std::move(module.dispatcher);
  }
  if (retired) retired->ShutDown();
}

bool OnCallbackThread() {
  Module& module = TheModule();
  ScopedMutexHold hold(module.lock);
  return module.callback_thread_known &&
         module.callback_thread == std::this_thread::get_id();
}

void RunInline(std::unique_ptr<Callback> callback) {
  internal::GuardedInvoke(*callback, "Callback");
}

}  // namespace

CallbackEntry::CallbackEntry(std::unique_ptr<Callback> callback,
                             std::shared_ptr<Mutex> execution_lock)
    : callback_(std::move(callback)),
      execution_lock_(std::move(execution_lock)) {}

CallbackEntry::~CallbackEntry() { DisableCallback(); }

bool CallbackEntry::DisableCallback() {
  std::unique_ptr<Callback> detached;
  {
    ScopedMutexHold hold(*execution_lock_);
    if (executing_ || !callback_) return false;
    detached = std::move(callback_);
  }
  return true;  // |detached| is destroyed here, outside the lock.
}

bool CallbackEntry::Execute() {
  Callback* task;
  {
    ScopedMutexHold hold(*execution_lock_);
    if (!callback_) return false;
    executing_ = true;
    task = callback_.get();
  }
  // While executing_ is set nothing else touches callback_.
  internal::GuardedInvoke(*task, "Callback");
  std::unique_ptr<Callback> finished;
  {
    // Ending the run and disabling the entry are one step, so a cancel
    // never reports a task that has already run.
    ScopedMutexHold hold(*execution_lock_);
    executing_ = false;
    finished = std::move(callback_);
  }
  return true;  // |finished| is destroyed here, outside the lock.
}

BlockingCallback::BlockingCallback(std::unique_ptr<Callback> inner,
                                   std::shared_ptr<Semaphore> done)
    : inner_(std::move(inner)), done_(std::move(done)) {}

BlockingCallback::~BlockingCallback() {
  inner_.reset();
  done_->Post();
}

void BlockingCallback::Invoke() {
  if (inner_) inner_->Invoke();
}

void RetainDispatcher() {
  Module& module = TheModule();
  ScopedMutexHold hold(module.lock);
  RetainLocked(module);
}

void ReleaseDispatcher(bool discard_pending) {
  int32_t k = 1;
  if (discard_pending) {
    std::shared_ptr<Dispatcher> dispatcher;
    {
      Module& module = TheModule();
      ScopedMutexHold hold(module.lock);
      dispatcher = module.dispatcher;
    }
    // Each discarded entry held a reference; give those back too.
    if (dispatcher) k += dispatcher->DiscardAll();
  }
  ReleaseReferences(k);
}

bool IsDispatcherActive() {
  return TheModule().ref_count.load(std::memory_order_relaxed) > 0;
}

int32_t DispatcherReferenceCount() {
  return TheModule().ref_count.load(std::memory_order_relaxed);
}

CallbackHandle EnqueueCallback(std::unique_ptr<Callback> callback) {
  // The reference and the queued entry appear together: whoever sees the
  // count also finds the entry in the queue.
  Module& module = TheModule();
  ScopedMutexHold hold(module.lock);
  return RetainLocked(module)->Append(std::move(callback));
}

CallbackHandle RunOrEnqueueCallback(std::unique_ptr<Callback> callback) {
  if (OnCallbackThread()) {
    RunInline(std::move(callback));
    return CallbackHandle();
  }
  return EnqueueCallback(std::move(callback));
}

void EnqueueBlockingCallback(std::unique_ptr<Callback> callback) {
  if (OnCallbackThread()) {
    RunInline(std::move(callback));
    return;
  }
  // Shared with the wrapper, so a post that comes as the waiter wakes still
  // finds a live semaphore.
  auto done = std::make_shared<Semaphore>(0);
  EnqueueCallback(
      std::make_unique<BlockingCallback>(std::move(callback), done));
  done->Wait();
}

bool CancelCallback(const CallbackHandle& handle) {
  std::shared_ptr<Dispatcher> dispatcher;
  {
    Module& module = TheModule();
    ScopedMutexHold hold(module.lock);
    if (module.ref_count.load(std::memory_order_relaxed) <= 0) return false;
    dispatcher = RetainLocked(module);  // keeps the dispatcher for the cancel
  }
  // The handle shares the entry, so a stale one finds nothing to lock.
  bool disabled = false;
  if (std::shared_ptr<CallbackEntry> entry = handle.lock()) {
    disabled = entry->DisableCallback();
  }
  ReleaseReferences(1);
  return disabled;
}

void DispatchPendingCallbacks() {
  std::shared_ptr<Dispatcher> dispatcher;
  {
    Module& module = TheModule();
    ScopedMutexHold hold(module.lock);
    if (module.ref_count.load(std::memory_order_relaxed) <= 0) return;
    dispatcher = RetainLocked(module);  // the pass's guard reference
    module.callback_thread = std::this_thread::get_id();
    module.callback_thread_known = true;
  }
  const int32_t taken = dispatcher->RunPending();
  ReleaseReferences(taken + 1);
}

}  // namespace callback
}  // namespace firebase
