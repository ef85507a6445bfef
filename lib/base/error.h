#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace sg {

/// A recoverable failure: a message. Context goes in front when wrapping ("loading 'x': " + inner).
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  /// Returns a new error whose message is `context` directly followed by this message.
  Error Wrap(std::string_view context) const {
    std::string m(context);
    m += message_;
    return Error(std::move(m));
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

/// Error or none.
using Status = std::optional<Error>;

/// A value or an error.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace sg
