#pragma once

// Internal to lib/http: the one place where a handler's exception is caught.

#include <exception>

#include "http/buffered_response.h"

namespace sg::http {

/// Replaces whatever was written to `response` by the plain 500 answer, and reports `what` (the
/// exception's text; nullptr when it had none) on standard error.
void AnswerHandlerFailure(BufferedResponse& response, const char* what);

/// Runs `serve`, which lets a handler answer a request into `response`. A handler that throws
/// leaves no answer to trust: what it wrote is dropped and the answer becomes a plain 500
/// "Internal Server Error", after which the connection carries on.
template <class Serve>
void InvokeHandler(BufferedResponse& response, Serve&& serve) noexcept {
  try {
    serve();
  } catch (const std::exception& e) {
    AnswerHandlerFailure(response, e.what());
  } catch (...) {
    AnswerHandlerFailure(response, nullptr);
  }
}

}  // namespace sg::http
