/*
 * Builds the plain 500 answer for a handler that threw, logging its exception text when it had
 * one.
 */
#include "http/invoke_handler.h"

#include <string>

#include "http/diag.h"

namespace sg::http {

void AnswerHandlerFailure(BufferedResponse& response, const char* what) {
  if (what != nullptr) Diag(std::string("handler failed: ") + what);
  response.Reset();
  WriteError(response, "500 Internal Server Error", 500);
}

}  // namespace sg::http
