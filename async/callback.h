// The task type of the scheduler and the callback dispatcher: an abstract
// Callback with one Invoke operation, and CallbackStdFunction, which runs a
// function object.
#ifndef ORVELLA_ASYNC_CALLBACK_H_
#define ORVELLA_ASYNC_CALLBACK_H_

#include <functional>
#include <utility>

namespace firebase {
namespace callback {

// A task. Whoever owns it decides on which thread Invoke runs and when the
// task is destroyed; a task may be destroyed without ever being invoked.
class Callback {
 public:
  virtual ~Callback() = default;
  virtual void Invoke() = 0;
};

// Runs a function object that takes and returns nothing. Invoking one whose
// function object is empty throws std::bad_function_call.
class CallbackStdFunction : public Callback {
 public:
  explicit CallbackStdFunction(std::function<void()> function)
      : function_(std::move(function)) {}
  void Invoke() override { function_(); }

 private:
  std::function<void()> function_;
};

}  // namespace callback
}  // namespace firebase

#endif  // ORVELLA_ASYNC_CALLBACK_H_
