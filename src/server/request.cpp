#include "server/request.h"

namespace sg::server {

void Request::Fail(int status) {
  ResponseWriter.SetHeader("Content-Type", "text/html");
  ResponseWriter.WriteHeader(status);
  ResponseWriter.Write(Error ? std::string_view(Error->message()) : std::string_view());
}

}  // namespace sg::server
