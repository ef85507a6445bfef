#include "http/response_writer.h"

namespace sg::http {

void WriteError(ResponseWriter& w, std::string_view message, int status) {
  // A handler may have set a content encoding for a body it will no longer send.
  w.RemoveHeader("Content-Encoding");
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(message);
  w.Write("\n");
}

}  // namespace sg::http
