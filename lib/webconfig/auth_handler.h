#pragma once

// Basic authentication in front of every route of a handler: the landing page, the icon and the
// metrics path alike, before any middleware of theirs runs.

#include "http/handler.h"
#include "webconfig/basic_auth.h"

namespace sg::webconfig {

/// Answers a request whose Authorization header does not pass `auth` with 401, the challenge
/// "WWW-Authenticate: Basic" and the plain body "Unauthorized", and lets `inner` answer the
/// others. Credentials that passed before are known without a bcrypt run, so their requests go
/// straight to `inner`'s route (running inline or on a thread of their own as that route says);
/// those that need bcrypt are routed to this handler, which blocks for the check and then serves
/// `inner`'s route on the same thread. A refused request never reaches `inner`.
/// Thread safety: the server may call every member from several threads at once.
class AuthHandler final : public http::Handler {
 public:
  /// `auth` and `inner` are borrowed and must outlive the handler.
  AuthHandler(const BasicAuth& auth, http::Handler& inner) : auth_(auth), inner_(inner) {}
  AuthHandler(const AuthHandler&) = delete;
  AuthHandler& operator=(const AuthHandler&) = delete;

  /// Checks the request, running bcrypt when needed, then serves it as `inner` routes it.
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  /// True: a check may run bcrypt, tens of milliseconds of CPU.
  bool Blocking() const override { return true; }
  /// `inner`'s route for known credentials, a quick 401 for missing or malformed ones, and this
  /// handler when bcrypt must decide.
  http::Handler& Route(const http::Request& r) override;

 private:
  // Writes the refusal; runs inline.
  class Unauthorized final : public http::Handler {
   public:
    void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  };

  const BasicAuth& auth_;
  http::Handler& inner_;
  Unauthorized unauthorized_;
};

}  // namespace sg::webconfig
