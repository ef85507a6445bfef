#pragma once

// What the server calls to answer a request.

#include "http/request.h"
#include "http/response_writer.h"

namespace sg::http {

class WorkQueue;

/// Answers requests. A handler maps a request to a response and never sees a socket.
/// Thread safety: the server may call ServeHTTP, Blocking and Route from several threads at once.
class Handler {
 public:
  virtual ~Handler() = default;
  /// Answers `r` through `w`. An exception leaves no answer: the server drops what was written
  /// and answers 500.
  virtual void ServeHTTP(ResponseWriter& w, const Request& r) = 0;
  /// True for handlers that may block for long (a scrape): the server runs them off its I/O
  /// threads. Fast handlers run inline.
  virtual bool Blocking() const { return false; }
  /// The handler that will answer `r`; a multiplexer returns the matched route.
  virtual Handler& Route(const Request&) { return *this; }
  /// The queue whose few threads run ServeHTTP, for work whose threads must stay bounded however
  /// many clients ask for it (a password check); null: Blocking() says where it runs. The server
  /// answers 503 at once when the queue is full, and skips the call when the client has gone
  /// meanwhile. A queued ServeHTTP that writes no answer passes the request on: the handler
  /// its Route then gives answers it, inline or on a thread of its own, never queued again.
  virtual WorkQueue* Queue() { return nullptr; }
};

}  // namespace sg::http
