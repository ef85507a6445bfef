#pragma once

// The incoming request as a handler sees it.

#include <optional>
#include <string_view>

namespace sg::http {

/// The incoming request as a handler sees it. Valid only during the handler call.
/// Thread safety: read-only; the server never changes it while a handler runs.
class Request {
 public:
  virtual ~Request() = default;
  virtual std::string_view Method() const = 0;
  /// The request-target exactly as received, e.g. "/metrics?x=1".
  virtual std::string_view Target() const = 0;
  /// The path part of the target (before '?'), undecoded.
  virtual std::string_view Path() const = 0;
  /// The query part of the target, without '?'; empty when absent.
  virtual std::string_view Query() const = 0;
  /// The first value of a header field (case-insensitive name), if present.
  virtual std::optional<std::string_view> Header(std::string_view name) const = 0;
};

}  // namespace sg::http
