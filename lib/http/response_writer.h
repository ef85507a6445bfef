#pragma once

// The response as a handler writes it, and the plain error reply.

#include <string_view>

namespace sg::http {

/// The response being written. Status 200 goes out with the first body bytes unless
/// WriteHeader was called first. Headers set after that are ignored.
/// Thread safety: used by the one handler call it was given to.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  /// Sets a header field, replacing any earlier value.
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  virtual void RemoveHeader(std::string_view name) = 0;
  /// The first call wins; later calls are ignored.
  virtual void WriteHeader(int status) = 0;
  /// Appends body bytes (copied). Returns false once the client is gone.
  virtual bool Write(std::string_view bytes) = 0;
  /// Appends body bytes that outlive the response (pre-rendered pages): not copied.
  virtual bool WriteStatic(std::string_view bytes) { return Write(bytes); }
};

/// The plain error reply: status, "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff",
/// body `message` + "\n". A "Content-Encoding" set before is removed.
void WriteError(ResponseWriter& w, std::string_view message, int status);

}  // namespace sg::http
