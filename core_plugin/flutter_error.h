// FlutterError and ErrorOr: how the plugin's operations hand back a value or
// an error to the channel binding, which turns either into a reply.
#ifndef ORVELLA_CORE_PLUGIN_FLUTTER_ERROR_H_
#define ORVELLA_CORE_PLUGIN_FLUTTER_ERROR_H_

#include <string>
#include <utility>
#include <variant>

#include "embedding/encodable_value.h"

namespace firebase_core_windows {

// An error for the Dart side: a code, a message and details (null when there
// are none). Travels as the error envelope [message, code, details].
class FlutterError {
 public:
  explicit FlutterError(std::string code) : code_(std::move(code)) {}
  FlutterError(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}
  FlutterError(std::string code, std::string message,
               flutter::EncodableValue details)
      : code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)) {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const flutter::EncodableValue& details() const { return details_; }

 private:
  std::string code_;
  std::string message_;
  flutter::EncodableValue details_;
};

// Exactly one of a value of type T (success) or a FlutterError (failure).
template <typename T>
class ErrorOr {
 public:
  ErrorOr(const T& value) : state_(value) {}
  ErrorOr(T&& value) : state_(std::move(value)) {}
  ErrorOr(const FlutterError& error) : state_(error) {}
  ErrorOr(FlutterError&& error) : state_(std::move(error)) {}

  bool has_error() const {
    return std::holds_alternative<FlutterError>(state_);
  }
  // Only when !has_error().
  const T& value() const { return std::get<T>(state_); }
  T TakeValue() && { return std::get<T>(std::move(state_)); }
  // Only when has_error().
  const FlutterError& error() const { return std::get<FlutterError>(state_); }

 private:
  std::variant<T, FlutterError> state_;
};

}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_FLUTTER_ERROR_H_
