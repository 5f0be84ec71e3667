// Futures: invalid tokens, completion and its callbacks (single and list
// mode), reference counting and result ownership, followers of last
// results, and the teardown of an implementation with live futures.
#include "async/reference_counted_future_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/internal/log_capture_for_test.h"
#include "util/testing/heap_in_use.h"

namespace firebase {
namespace {

using ::testing::ElementsAre;

// kSlotCount sizes impl_ below, so its valid slots are 0 and 1; a number such as 99 lies outside
// the range and has to read as an invalid future.
enum Slot { kSlotSignIn, kSlotFetch, kSlotCount };

// Callbacks and deleters passed as plain function pointers cannot capture the fixture, so they
// reach the event list of the running test through this pointer. It is null outside a FutureTest
// body, and the functions below don't check for that.
std::vector<std::string>* g_events = nullptr;

// The value goes into the event before the delete, since it cannot be read afterwards. A result of
// 7 is logged as "free 7".
void DeleteInt(void* data) {
  g_events->push_back("free " + std::to_string(*static_cast<int*>(data)));
  delete static_cast<int*>(data);
}
// The status is logged as its number; a completed future gives 0, so "status 0" shows that the
// outcome was already stored when the callback ran.
void RecordCompletion(const Future& completed, void* user_data) {
  g_events->push_back(std::string("callback ") +
                      static_cast<const char*>(user_data) + " status " +
                      std::to_string(completed.status()));
}
// Frees nothing: the tests pass static strings as user data, and the event alone shows when the
// deleter was called.
void RecordUserDataDeleted(void* user_data) {
  g_events->push_back(std::string("delete ") +
                      static_cast<const char*>(user_data));
}

class FutureTest : public ::testing::Test {
 protected:
  void SetUp() override { g_events = &events_; }
  // This runs before impl_ is destroyed. Data owned through DeleteInt must therefore be freed
  // inside the test body, which is why tests replace a slot's future before they end; freeing it
  // from the destructor of impl_ would write through null.
  void TearDown() override { g_events = nullptr; }

  std::vector<std::string> events_;
  testing::ScopedLogCapture log_;
  // Declared last so that it is destroyed first, while the log capture and the event list still
  // exist.
  ReferenceCountedFutureImpl impl_{kSlotCount};
};

void ExpectInvalid(const Future& future) {
  EXPECT_EQ(future.status(), kFutureStatusInvalid);
  EXPECT_EQ(future.error(), -1);
  EXPECT_EQ(future.error_message(), "Invalid Future");
  EXPECT_EQ(future.result(), nullptr);
}

TEST_F(FutureTest, InvalidTokensReadAsInvalid) {
  EXPECT_EQ(impl_.GetFutureStatus(kInvalidFutureToken), kFutureStatusInvalid);
  EXPECT_EQ(impl_.GetFutureErrorCode(kInvalidFutureToken), -1);
  EXPECT_EQ(impl_.GetFutureErrorText(kInvalidFutureToken), "Invalid Future");
  EXPECT_EQ(impl_.GetFutureResultData(kInvalidFutureToken), nullptr);
  ExpectInvalid(Future());
  ExpectInvalid(impl_.LastResult(kSlotSignIn));  // never used
  ExpectInvalid(impl_.LastResult(99));

  // An id this object never handed out.
  ReferenceCountedFutureImpl other(1);
  // Both objects count ids from 1, so this must come before impl_ allocates anything: at this
  // point id 1 exists in other and has no entry in impl_.
  FutureToken foreign = other.AllocateFuture(0);
  EXPECT_EQ(impl_.GetFutureStatus(foreign), kFutureStatusInvalid);
  EXPECT_EQ(impl_.GetFutureErrorText(foreign), "Invalid Future");
  // Has no effect on either object: the future in other stays pending, and the check at the end of
  // the test finds no assert message.
  impl_.CompleteFuture(foreign, 0);
  EXPECT_EQ(other.GetFutureStatus(foreign), kFutureStatusPending);

  // A released token forgets its implementation.
  FutureToken token = impl_.AllocateFuture(ReferenceCountedFutureImpl::kNoSlot);
  // A copy holds a reference of its own, so the count goes from 1 to 2 here, back to 1 when token
  // is released and to 0 with copy, which removes the pending backing.
  FutureToken copy = token;
  token.Release();
  EXPECT_EQ(impl_.GetFutureStatus(token), kFutureStatusInvalid);
  EXPECT_EQ(impl_.GetFutureStatus(copy), kFutureStatusPending);
  copy.Release();
  EXPECT_TRUE(impl_.CanBeDestroyed());
  EXPECT_FALSE(impl_.HasOutsideReferences());
  EXPECT_TRUE(log_.Messages(kSeverityAssert).empty());
}

TEST_F(FutureTest, CompletionStoresOutcomeAndRunsCallbacksInOrder) {
  // Three references exist after the next line: the token, the slot's future and the copy in
  // future. The result is freed only when all three are gone.
  FutureToken token = impl_.AllocateFuture(kSlotSignIn, new int(7), DeleteInt);
  Future future = impl_.LastResult(kSlotSignIn);
  EXPECT_EQ(future.status(), kFutureStatusPending);
  EXPECT_EQ(future.result(), nullptr) << "no result while pending";
  static const char kFirstSingle[] = "single-1";
  static const char kSecondSingle[] = "single-2";
  static const char kListA[] = "list-a";
  static const char kListB[] = "list-b";
  future.OnCompletion(RecordCompletion, const_cast<char*>(kListA),
                      RecordUserDataDeleted, false);
  // The last argument selects single mode (true) or list mode (false). A future keeps one single
  // callback, so attaching the second one below displaces this one and frees its user data at
  // once, without running it.
  future.OnCompletion(RecordCompletion, const_cast<char*>(kFirstSingle),
                      RecordUserDataDeleted, true);
  CompletionCallbackHandle second =
      future.OnCompletion(RecordCompletion, const_cast<char*>(kSecondSingle),
                          RecordUserDataDeleted, true);
  EXPECT_FALSE(second.IsNull());
  // No deleter is given, so list-b produces a callback event but no delete event later on.
  future.OnCompletion(RecordCompletion, const_cast<char*>(kListB), nullptr,
                      false);
  EXPECT_THAT(events_, ElementsAre("delete single-1"));
  events_.clear();
  EXPECT_TRUE(impl_.HasOutsideReferences());
  EXPECT_FALSE(impl_.CanBeDestroyed());

  impl_.CompleteFuture(token, 3, "quota exceeded");
  // The single callback runs first although list-a was attached before it; list callbacks follow
  // in the order they were attached. Each one's user data is freed right after its own call,
  // before the next callback starts.
  EXPECT_THAT(events_,
              ElementsAre("callback single-2 status 0", "delete single-2",
                          "callback list-a status 0", "delete list-a",
                          "callback list-b status 0"));
  EXPECT_EQ(future.status(), kFutureStatusComplete);
  EXPECT_EQ(future.error(), 3);
  EXPECT_EQ(future.error_message(), "quota exceeded");
  EXPECT_EQ(*static_cast<const int*>(future.result()), 7);
  // References are still held here, but this query looks just at pending futures and running
  // callbacks, so it turns true once the completion has returned.
  EXPECT_TRUE(impl_.CanBeDestroyed());

  // Dropping the last references frees the result through its function.
  events_.clear();
  token.Release();
  future.Release();
  ExpectInvalid(future);
  EXPECT_TRUE(events_.empty()) << "the slot still holds the future";
  // The returned token is a temporary and gives back its reference at the end of the statement,
  // leaving the new future to the slot. The old future drops from 1 reference to 0 and frees its
  // result.
  impl_.AllocateFuture(kSlotSignIn);  // replaces the slot's future
  EXPECT_THAT(events_, ElementsAre("free 7"));
}

TEST_F(FutureTest, CallbackAttachedAfterCompletionRunsAtOnce) {
  FutureToken token = impl_.AllocateFuture(kSlotFetch);
  impl_.CompleteFuture(token, 0);
  static const char kLate[] = "late";
  CompletionCallbackHandle handle = impl_.AttachCompletionCallback(
      token, RecordCompletion, const_cast<char*>(kLate), RecordUserDataDeleted,
      false);
  // A callback that has already run leaves nothing to detach, so the handle is null.
  EXPECT_TRUE(handle.IsNull());
  EXPECT_THAT(events_, ElementsAre("callback late status 0", "delete late"));
  // Run at once, the callback still runs without the implementation's
  // lock: another thread can query meanwhile.
  bool function_ran = false;
  bool other_thread_answered = false;
  std::thread querier;
  EXPECT_TRUE(impl_.LastResult(kSlotFetch)
                  .OnCompletion(
                      [&](const Future&) {
                        function_ran = true;
                        std::promise<void> answered;
                        std::future<void> answer = answered.get_future();
                        // The query has to come from a second thread: the lock is recursive, so a
                        // query from the callback's own thread would succeed even with the lock
                        // held. The promise moves into the thread because the callback may time
                        // out and return before the value is set.
                        querier = std::thread(
                            [&, answered = std::move(answered)]() mutable {
                              impl_.GetFutureStatus(token);
                              answered.set_value();
                            });
                        // Were the lock held, the wait would end after 20 seconds with false, and
                        // the test would fail instead of hanging; the querier could then finish
                        // once the attach had returned.
                        other_thread_answered =
                            answer.wait_for(std::chrono::seconds(20)) ==
                            std::future_status::ready;
                      },
                      true)
                  .IsNull());
  querier.join();
  EXPECT_TRUE(function_ran);
  EXPECT_TRUE(other_thread_answered);
  // The deleter must not run here: it would append the null user data to a string. The caller
  // keeps its user data when the token has no backing.
  EXPECT_TRUE(impl_
                  .AttachCompletionCallback(kInvalidFutureToken,
                                            RecordCompletion, nullptr,
                                            RecordUserDataDeleted, false)
                  .IsNull());
}

TEST_F(FutureTest, DetachedCallbackDoesNotRun) {
  FutureToken token = impl_.AllocateFuture(kSlotFetch);
  static const char kGone[] = "gone";
  CompletionCallbackHandle handle = impl_.AttachCompletionCallback(
      token, RecordCompletion, const_cast<char*>(kGone), RecordUserDataDeleted,
      false);
  impl_.DetachCompletionCallback(token, handle);
  // Detaching frees the user data immediately; the same single event after the completion shows
  // that it is freed once and that the callback was dropped.
  EXPECT_THAT(events_, ElementsAre("delete gone"));
  impl_.CompleteFuture(token, 0);
  EXPECT_THAT(events_, ElementsAre("delete gone"));
}

TEST_F(FutureTest, CompletingTwiceIsReportedAndChangesNothing) {
  FutureToken token = impl_.AllocateFuture(kSlotFetch);
  impl_.CompleteFuture(token, 1, "first");
  impl_.CompleteFuture(token, 2, "second");
  // Both checks log and let execution go on, so one repeated completion gives two messages. They
  // are compared as exact text, so rewording either check breaks this test.
  EXPECT_THAT(log_.Messages(kSeverityAssert),
              ElementsAre("GetFutureStatus(handle) == kFutureStatusPending",
                          "backing->status != kFutureStatusComplete"));
  EXPECT_EQ(impl_.GetFutureErrorCode(token), 1);
  EXPECT_EQ(impl_.GetFutureErrorText(token), "first");
}

TEST_F(FutureTest, ContextDataNeedsADeleteFunction) {
  FutureToken token = impl_.AllocateFuture(kSlotFetch);
  int context = 0;
  // The object is on the stack and has no delete function, so the implementation must refuse it.
  // The null function would be accepted only together with null data.
  impl_.SetFutureContextData(token, &context, nullptr);
  EXPECT_THAT(
      log_.Messages(kSeverityAssert),
      ElementsAre(
          "(delete_context_data_fn != nullptr) || (context_data == nullptr)"));
  impl_.SetFutureContextData(token, new int(9), DeleteInt);
  // Gives back the token's reference without changing the token object, which still names the
  // future. The count goes from 2 to 1, and replacing the slot's future below takes it to 0 and
  // frees the context data.
  impl_.DropFutureReference(token);  // the slot's future remains
  impl_.AllocateFuture(kSlotFetch);
  EXPECT_THAT(events_, ElementsAre("free 9"));
  token.Release();  // its backing is gone: nothing to give back
  // The one message is from the null delete function above; releasing a token whose backing is
  // gone adds none.
  EXPECT_EQ(log_.Messages(kSeverityAssert).size(), 1u);
}

TEST_F(FutureTest, FollowerCompletesWithTheFollowedFuture) {
  FutureToken token = impl_.AllocateFuture(kSlotSignIn, new int(5), DeleteInt);
  Future follower = impl_.FollowLastResult(kSlotSignIn);
  EXPECT_EQ(follower.status(), kFutureStatusPending);
  // While the slot is pending, the follower is a future with its own backing, not another
  // reference to the followed one. Releasing it therefore leaves the followed future untouched.
  EXPECT_NE(follower.token(), impl_.LastResult(kSlotSignIn).token());
  Future released_follower = impl_.FollowLastResult(kSlotSignIn);
  released_follower.Release();  // leaves the proxy list
  std::string seen;
  follower.OnCompletion(
      [&](const Future& done) { seen = done.error_message(); }, false);
  impl_.CompleteFuture(token, 4, "offline");
  EXPECT_EQ(seen, "offline");
  EXPECT_EQ(follower.status(), kFutureStatusComplete);
  EXPECT_EQ(follower.error(), 4);
  EXPECT_EQ(*static_cast<const int*>(follower.result()), 5);
  // A completed slot is followed by a plain copy.
  EXPECT_EQ(impl_.FollowLastResult(kSlotSignIn).token(),
            impl_.LastResult(kSlotSignIn).token());
  follower.Release();
  token.Release();
  impl_.AllocateFuture(kSlotSignIn);
  // Both futures returned this result, yet it is freed once, when the slot gives up the followed
  // future.
  EXPECT_THAT(events_, ElementsAre("free 5"));
}

// Before, each follower released while the followed future was pending left
// its place in the proxy list behind, so polling a pending slot grew it for
// good.
TEST_F(FutureTest, ReleasedFollowersLeaveNothingBehind) {
  if (!testing::HeapInUse()) GTEST_SKIP() << "no heap count on this platform";
  FutureToken token = impl_.AllocateFuture(kSlotSignIn);
  auto follow_and_release = [&](int times) {
    for (int i = 0; i < times; ++i) {
      Future follower = impl_.FollowLastResult(kSlotSignIn);
      follower.Release();
    }
  };
  // These rounds run before the baseline is taken, so memory that is acquired once and then reused
  // does not count as growth.
  follow_and_release(1000);
  const size_t before = *testing::HeapInUse();
  follow_and_release(10000);
  const size_t after = *testing::HeapInUse();
  // The sizes are unsigned, so a heap that shrank is taken as 0 instead of wrapping to a huge
  // number. The limit is under half a byte per round: a single 8-byte id left behind each time
  // would add 80000 bytes.
  EXPECT_LE(after > before ? after - before : 0, size_t{4096});

  // A follower made after thousands of released ones must still be linked to the slot's future and
  // receive its error.
  Future follower = impl_.FollowLastResult(kSlotSignIn);
  impl_.CompleteFuture(token, 3);
  EXPECT_EQ(follower.status(), kFutureStatusComplete);
  EXPECT_EQ(follower.error(), 3);
  follower.Release();
  token.Release();
}

TEST_F(FutureTest, FollowersEndWithTheFollowedFuture) {
  FutureToken token = impl_.AllocateFuture(kSlotSignIn);
  Future follower = impl_.FollowLastResult(kSlotSignIn);
  token.Release();
  impl_.AllocateFuture(kSlotSignIn);  // the followed future loses its last ref
  // The follower still holds a reference to its own backing, but that does not keep it alive: a
  // follower is removed together with the future it follows, even when that one is still pending.
  ExpectInvalid(follower);
  Future copy = follower;  // copying a future whose backing is gone
  ExpectInvalid(copy);
  EXPECT_TRUE(log_.Messages(kSeverityAssert).empty());
}

// A callback may attach callbacks, release futures and complete others.
TEST_F(FutureTest, CallbacksMayUseTheImplementation) {
  FutureToken first = impl_.AllocateFuture(kSlotSignIn);
  FutureToken second = impl_.AllocateFuture(kSlotFetch);
  Future second_future = impl_.LastResult(kSlotFetch);
  std::vector<std::string> order;
  Future first_future = impl_.LastResult(kSlotSignIn);
  first_future.OnCompletion(
      [&](const Future& done) {
        order.push_back("first done");
        EXPECT_TRUE(impl_.IsRunningCallback());
        // Releasing the future whose callback is running is allowed. The token and the slot still
        // hold it, so done stays readable, also after the nested completion below.
        first_future.Release();
        second_future.OnCompletion(
            [&](const Future&) { order.push_back("second done"); }, false);
        // The callback attached just above is still waiting, since second is pending. It runs
        // inside this nested call, so "second done" is recorded before the outer completion
        // returns.
        impl_.CompleteFuture(second, 0);
        done.status();
      },
      false);
  impl_.CompleteFuture(first, 0);
  EXPECT_THAT(order, ElementsAre("first done", "second done"));
  EXPECT_FALSE(impl_.IsRunningCallback());
}

TEST(FutureTeardownTest, LiveFuturesAreReportedAndReadAsInvalid) {
  testing::ScopedLogCapture log;
  auto impl = std::make_unique<ReferenceCountedFutureImpl>(2);
  FutureToken one = impl->AllocateFuture(0);
  FutureToken two = impl->AllocateFuture(ReferenceCountedFutureImpl::kNoSlot);
  Future one_future = impl->LastResult(0);
  // This follower gets no warning of its own at teardown, as it ends with the future in slot 0;
  // the two warnings are for handles 1 and 2.
  Future two_future(impl->FollowLastResult(0));
  FutureToken unused = impl->AllocateFuture(1);
  unused.Release();  // only the slot holds it: no report
  char address[16];
  // The message shows the low 32 bits of the address without padding, so 0x7F00001234AB appears as
  // 0x1234AB. The text has to be built before reset(), while the pointer is still known.
  std::snprintf(address, sizeof(address), "0x%X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(impl.get()) &
                                      0xFFFFFFFFu));
  impl.reset();
  const std::vector<std::string> warnings = log.Messages(kSeverityWarning);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "Future with handle 1 still exists though its backing API " +
                std::string(address) +
                " is being deleted. Please call Future::Release() before "
                "deleting the backing API.");
  EXPECT_THAT(warnings[1], ::testing::StartsWith("Future with handle 2 "));
  ExpectInvalid(one_future);
  ExpectInvalid(two_future);
  EXPECT_EQ(one.api(), nullptr);
  EXPECT_EQ(two.api(), nullptr);
  // Copying a future after its implementation is gone must not reach for the destroyed object; the
  // copy is simply invalid too.
  Future copy = one_future;
  ExpectInvalid(copy);
}

TEST(FutureTeardownTest, DeleteAfterCompletionDestroysTheImplementation) {
  testing::ScopedLogCapture log;
  // Held by a raw pointer because the object deletes itself; a smart pointer would delete it a
  // second time. After CompleteFuture below, impl must not be used.
  auto* impl = new ReferenceCountedFutureImpl(1);
  FutureToken token = impl->AllocateFuture(0);
  impl->MarkDeleteAfterCompletion();
  EXPECT_TRUE(impl->IsMarkedDeleteAfterCompletion());
  Future future = impl->LastResult(0);
  impl->CompleteFuture(token, 0);
  EXPECT_EQ(token.api(), nullptr);
  ExpectInvalid(future);
  // Warnings are counted per backing, not per reference: token and future both refer to the same
  // one.
  EXPECT_EQ(log.Messages(kSeverityWarning).size(), 1u)
      << "the completing token still held a reference";
}

// Regression: with the object marked to delete itself, a callback that
// completed another of its futures made that inner completion destroy the
// object while the outer one was still running its callbacks (a heap use
// after free). Only the outermost completion destroys it, after its own
// callbacks, also when the callbacks run at attach time.
TEST(FutureTeardownTest, CompletionInsideACallbackLeavesDeletionToTheOuter) {
  enum class Outer { kCompletion, kAttachAfterCompletion };
  const struct {
    Outer outer;
    std::vector<std::string> order;
  } cases[] = {
      {Outer::kCompletion,
       {"first done", "second done", "object alive", "first, last callback"}},
      // The object is gone once the attach that ran the callback returns, so
      // the last attach finds no object.
      {Outer::kAttachAfterCompletion,
       {"first done", "second done", "object alive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outer == Outer::kCompletion ? "completion" : "attach");
    testing::ScopedLogCapture log;
    auto* impl = new ReferenceCountedFutureImpl(2);
    FutureToken first = impl->AllocateFuture(0);
    FutureToken second = impl->AllocateFuture(1);
    Future first_future = impl->LastResult(0);
    Future second_future = impl->LastResult(1);
    if (c.outer == Outer::kAttachAfterCompletion) {
      // Must come before the mark, or this completion would already destroy the object. Here it
      // only makes the later attach to first_future run its callback at once.
      impl->CompleteFuture(first, 0);
    }
    impl->MarkDeleteAfterCompletion();
    std::vector<std::string> order;
    second_future.OnCompletion(
        [&](const Future&) { order.push_back("second done"); }, false);
    first_future.OnCompletion(
        [&](const Future&) {
          order.push_back("first done");
          // This completion happens while the object is marked, but an outer completion or attach
          // is still under way, so the deletion waits for that one to return.
          impl->CompleteFuture(second, 0);
          // Uses the object after the inner completion, which works only if that completion has
          // left it in place. The outer callback is still running, so "object alive" is expected.
          order.push_back(impl->IsRunningCallback() ? "object alive"
                                                    : "object idle");
        },
        false);
    first_future.OnCompletion(
        [&](const Future&) { order.push_back("first, last callback"); }, false);
    if (c.outer == Outer::kCompletion) impl->CompleteFuture(first, 0);
    EXPECT_EQ(order, c.order);
    // The object is gone: its tokens and futures no longer refer to it.
    EXPECT_EQ(first.api(), nullptr);
    EXPECT_EQ(second.api(), nullptr);
    ExpectInvalid(first_future);
    ExpectInvalid(second_future);
  }
}

// Producer threads allocate futures and attach callbacks while completer
// threads complete them: every callback runs once and every backing not held
// by a slot is freed. Production stops after a few seconds at most.
TEST(FutureStressTest, ManyThreadsCompleteAndReleaseFutures) {
  constexpr int kProducers = 4;
  constexpr int kMaxFuturesPerProducer = 1500;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Declared outside the inner block because the destructor of impl still runs deleters that count
  // into freed.
  std::atomic<int> callbacks{0}, freed{0}, produced{0}, producers_left{0};
  std::mutex queue_lock;
  std::deque<FutureToken> to_complete;  // guarded by queue_lock
  {
    ReferenceCountedFutureImpl impl(kProducers);
    std::vector<std::thread> threads;
    // Set before any thread starts: a completer that finds an empty queue and a count of 0 stops
    // for good.
    producers_left = kProducers;
    for (int p = 0; p < kProducers; ++p) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < kMaxFuturesPerProducer &&
                        std::chrono::steady_clock::now() < deadline;
             ++i) {
          // The deleter is a plain function and cannot capture freed, so the data is a small heap
          // object holding the counter's address. The deleter raises the counter through it and
          // deletes just the holder.
          FutureToken token = impl.AllocateFuture(
              p, new std::atomic<int>*(&freed), [](void* data) {
                auto* target = static_cast<std::atomic<int>**>(data);
                ++**target;
                delete target;
              });
          ++produced;
          Future future = impl.LastResult(p);
          // Slot p is written by this producer alone, and the token is not queued yet, so both
          // futures belong to this round and are still pending here.
          Future follower = impl.FollowLastResult(p);
          {
            std::lock_guard<std::mutex> hold(queue_lock);
            to_complete.push_back(token);
          }
          // From here a completer may already have finished the future, so the callback either
          // waits or runs at once on this thread. The mode alternates between single and list;
          // with one callback per follower, single mode displaces nothing.
          follower.OnCompletion([&](const Future&) { ++callbacks; },
                                i % 2 == 0);
          future.OnCompletion(
              [&](const Future& done) {
                ++callbacks;
                done.error_message();
              },
              false);
          if (i % 3 == 0) future.Release();
        }
        // Lowered only after this producer's last push. A completer tests for an empty queue and
        // then for 0 while holding the queue lock, so no token can be queued after it decides to
        // stop.
        --producers_left;
      });
    }
    for (int c = 0; c < 2; ++c) {
      threads.emplace_back([&] {
        for (;;) {
          FutureToken token;
          {
            std::lock_guard<std::mutex> hold(queue_lock);
            if (!to_complete.empty()) {
              token = std::move(to_complete.front());
              to_complete.pop_front();
            } else if (producers_left == 0) {
              return;
            }
          }
          // A null implementation means that the queue was empty while producers were still
          // working, so the thread tries again.
          if (token.api() == nullptr) {
            std::this_thread::yield();
            continue;
          }
          // Called without the queue lock, so producers can go on queuing tokens while callbacks
          // run.
          impl.CompleteFuture(token, 0);
        }
      });
    }
    // The counters are final only after the joins, and impl may be destroyed only when no thread
    // uses it.
    for (std::thread& thread : threads) thread.join();
    // A follower made after its slot completed is a copy whose callback ran
    // at once, so every attached callback ran exactly once.
    EXPECT_EQ(callbacks.load(), 2 * produced);
    EXPECT_TRUE(impl.CanBeDestroyed());
    EXPECT_FALSE(impl.HasOutsideReferences());
    // Each slot still holds its producer's latest future: with all 4 x 1500 = 6000 rounds done,
    // 5996 results are freed here and the other 4 when impl is destroyed at the end of the block.
    EXPECT_EQ(freed.load(), produced - kProducers) << "slots hold the newest";
  }
  EXPECT_EQ(freed.load(), produced.load());
  // Without this check, a run that produced nothing could pass the comparison above as 0 == 0.
  EXPECT_GT(produced.load(), 0);
}

}  // namespace
}  // namespace firebase
