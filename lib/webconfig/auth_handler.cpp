#include "webconfig/auth_handler.h"

namespace sg::webconfig {

void AuthHandler::Unauthorized::ServeHTTP(http::ResponseWriter& w, const http::Request&) {
  w.SetHeader("WWW-Authenticate", "Basic");
  http::WriteError(w, "Unauthorized", 401);
}

void AuthHandler::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  if (auth_.Check(r.Header("Authorization")) != AuthResult::kGranted) {
    unauthorized_.ServeHTTP(w, r);
    return;
  }
  inner_.Route(r).ServeHTTP(w, r);
}

http::Handler& AuthHandler::Route(const http::Request& r) {
  const auto known = auth_.CheckCached(r.Header("Authorization"));
  if (!known) return *this;
  if (*known != AuthResult::kGranted) return unauthorized_;
  return inner_.Route(r);
}

}  // namespace sg::webconfig
