#include "webconfig/auth_handler.h"

namespace sg::webconfig {
namespace {

// Checks for clients not yet known run behind the scrapes and pages of those that are: on a
// machine whose cores are all busy, a flood of guesses slows the guesses, not the service.
constexpr int kCheckNice = 10;

}  // namespace

AuthHandler::AuthHandler(const BasicAuth& auth, http::Handler& inner, size_t max_waiting)
    : auth_(auth), inner_(inner), queue_(1, max_waiting, kCheckNice) {}

void AuthHandler::Unauthorized::ServeHTTP(http::ResponseWriter& w, const http::Request&) {
  w.SetHeader("WWW-Authenticate", "Basic");
  http::WriteError(w, "Unauthorized", 401);
}

bool AuthHandler::Check::Pass(http::ResponseWriter& w, const http::Request& r) {
  if (auth_.auth_.Check(r.Header("Authorization")) == AuthResult::kGranted) return true;
  auth_.unauthorized_.ServeHTTP(w, r);
  return false;
}

void AuthHandler::Check::ServeHTTP(http::ResponseWriter& w, const http::Request& r) { Pass(w, r); }

void AuthHandler::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  // The server's path through Route, run on the calling thread.
  http::Handler& routed = Route(r);
  if (&routed != &check_) {
    routed.ServeHTTP(w, r);
  } else if (check_.Pass(w, r)) {
    check_.Route(r).ServeHTTP(w, r);
  }
}

http::Handler& AuthHandler::Route(const http::Request& r) {
  const auto known = auth_.CheckCached(r.Header("Authorization"));
  if (!known) return check_;
  if (*known != AuthResult::kGranted) return unauthorized_;
  return inner_.Route(r);
}

}  // namespace sg::webconfig
