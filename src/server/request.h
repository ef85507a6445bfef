#pragma once

// The per-request record of the metrics path and the middleware signature.

#include <functional>
#include <vector>

#include "base/error.h"
#include "http/handler.h"

namespace sg::server {

struct Request;

/// One middleware step of the metrics path. It lets the request go on by leaving `Error` empty;
/// it refuses the request by setting `Error` and writing the whole response (normally by Fail).
using HandlerFunc = std::function<void(Request&)>;

/// Made for one request on the metrics path; used by one thread and dropped at its end.
/// Every reference is borrowed for the duration of the request.
struct Request {
  const http::Request& Request;
  http::ResponseWriter& ResponseWriter;
  /// Empty while the request may go on.
  Status Error;
  /// The server's middleware list (read-only once serving began).
  const std::vector<HandlerFunc>& handlers;

  /// Answers with an error page: "Content-Type: text/html", `status`, and the message of
  /// `Error` as the whole body. `Error` must be set.
  void Fail(int status);
};

}  // namespace sg::server
