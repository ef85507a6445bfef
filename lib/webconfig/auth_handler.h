#pragma once

// Basic authentication in front of every route of a handler: the landing page, the icon and the
// metrics path alike, before any middleware of theirs runs.

#include <cstddef>

#include "http/handler.h"
#include "http/work_queue.h"
#include "webconfig/basic_auth.h"

namespace sg::webconfig {

/// Answers a request whose Authorization header does not pass `auth` with 401, the challenge
/// "WWW-Authenticate: Basic" and the plain body "Unauthorized", and lets `inner` answer the
/// others. Credentials that passed before are known without a bcrypt run, so their requests go
/// straight to `inner`'s route (running inline or on a thread of their own as that route says).
/// Those that need bcrypt are routed to a check that waits its turn on one thread of the
/// handler's own (bcrypt runs one at a time anyway) behind at most `max_waiting` others; the
/// server answers the requests beyond that 503 at once, and drops those whose client has gone
/// before their turn. So a flood of guessed passwords costs one core and one thread, never a
/// thread per request, while remembered credentials are served as before. A passed check hands
/// the request to `inner`'s route. A refused request never reaches `inner`.
/// Thread safety: the server may call every member from several threads at once.
class AuthHandler final : public http::Handler {
 public:
  /// Checks that may wait for their turn, beyond the one running: at 50 ms a check (bcrypt at
  /// cost 10), a client that is let wait has its answer within about two seconds.
  static constexpr size_t kMaxWaitingChecks = 32;

  /// `auth` and `inner` are borrowed and must outlive the handler.
  AuthHandler(const BasicAuth& auth, http::Handler& inner, size_t max_waiting = kMaxWaitingChecks);
  AuthHandler(const AuthHandler&) = delete;
  AuthHandler& operator=(const AuthHandler&) = delete;

  /// Serves the request as Route decides, the check included, all on the calling thread: for
  /// callers without the server's queueing.
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  /// True: a check may run bcrypt, tens of milliseconds of CPU.
  bool Blocking() const override { return true; }
  /// `inner`'s route for known credentials, a quick 401 for missing or malformed ones, and the
  /// queued check when bcrypt must decide.
  http::Handler& Route(const http::Request& r) override;

 private:
  // Writes the refusal; runs inline.
  class Unauthorized final : public http::Handler {
   public:
    void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  };

  // The bcrypt check, run on the queue: writes the refusal, or nothing, which passes the request
  // on to the route Route gives.
  class Check final : public http::Handler {
   public:
    explicit Check(AuthHandler& auth) : auth_(auth) {}
    // Runs the check; writes the refusal and returns false when it fails.
    bool Pass(http::ResponseWriter& w, const http::Request& r);
    void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
    http::Handler& Route(const http::Request& r) override { return auth_.inner_.Route(r); }
    http::WorkQueue* Queue() override { return &auth_.queue_; }

   private:
    AuthHandler& auth_;
  };

  const BasicAuth& auth_;
  http::Handler& inner_;
  Unauthorized unauthorized_;
  Check check_{*this};
  http::WorkQueue queue_;  // last: its thread ends before the rest goes
};

}  // namespace sg::webconfig
