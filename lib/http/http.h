#pragma once

// A small HTTP/1.1 server layer with a classic path multiplexer. Beast stays inside the .cpp
// files; handlers see only the plain interfaces below.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sg::http {

/// The incoming request as a handler sees it. Valid only during the handler call.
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

/// The response being written. Status 200 goes out with the first body bytes unless
/// WriteHeader was called first. Headers set after that are ignored.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  /// Sets a header field, replacing any earlier value.
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  virtual void RemoveHeader(std::string_view name) = 0;
  virtual void WriteHeader(int status) = 0;
  /// Appends body bytes (copied). Returns false once the client is gone.
  virtual bool Write(std::string_view bytes) = 0;
  /// Appends body bytes that outlive the response (pre-rendered pages): not copied.
  virtual bool WriteStatic(std::string_view bytes) { return Write(bytes); }
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void ServeHTTP(ResponseWriter& w, const Request& r) = 0;
  /// True for handlers that may block for long (a scrape): the server runs them off its I/O
  /// threads. Fast handlers run inline.
  virtual bool Blocking() const { return false; }
  /// The handler that will answer `r`; a multiplexer returns the matched route.
  virtual Handler& Route(const Request&) { return *this; }
};

/// The plain error reply: status, "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff",
/// body `message` + "\n".
void Error(ResponseWriter& w, std::string_view message, int status);

}  // namespace sg::http
