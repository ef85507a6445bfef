// Basic authentication with bcrypt at cost 10, as `htpasswd -nBC 10` makes it: the first check of
// a password (a bcrypt run) against the same check once it is remembered, which is what every
// scrape after the first costs. The counter bcrypt_runs is the number of bcrypt runs per check.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "http/mux.h"
#include "testing/http_fakes.h"
#include "webconfig/auth_handler.h"
#include "webconfig/basic_auth.h"
#include "webconfig/bcrypt.h"

namespace {

using sg::webconfig::AuthResult;
using sg::webconfig::BasicAuth;

// `htpasswd -nbBC 10 prometheus secret`; the header is "prometheus:secret" in base64.
const std::vector<sg::webconfig::User> kUsers = {
    {"prometheus", "$2y$10$PXbkXoEcCQphmbrjM5imo.dSK..nl0KdW5JOjL7h7rKBh5VSmV1iG"}};
constexpr std::string_view kRight = "Basic cHJvbWV0aGV1czpzZWNyZXQ=";
constexpr std::string_view kWrong = "Basic cHJvbWV0aGV1czpzZWNyZXU=";  // "prometheus:secreu"

std::atomic<int64_t> runs{0};

std::string CountingBcrypt(std::string_view password, const std::string& hash) {
  ++runs;
  return sg::webconfig::Bcrypt(password, hash);
}

void Finish(benchmark::State& state, int64_t before) {
  state.counters["bcrypt_runs"] =
      benchmark::Counter(static_cast<double>(runs - before), benchmark::Counter::kAvgIterations);
}

// Nothing remembered: each check pays bcrypt.
void BM_ColdCheck(benchmark::State& state) {
  const BasicAuth auth(kUsers, CountingBcrypt, 0);
  const int64_t before = runs;
  for (auto _ : state) {
    if (auth.Check(kRight) != AuthResult::kGranted) state.SkipWithError("not granted");
  }
  Finish(state, before);
}
BENCHMARK(BM_ColdCheck)->Unit(benchmark::kMillisecond);

// A wrong password is never remembered.
void BM_WrongPassword(benchmark::State& state) {
  const BasicAuth auth(kUsers, CountingBcrypt);
  const int64_t before = runs;
  for (auto _ : state) {
    if (auth.Check(kWrong) != AuthResult::kDenied) state.SkipWithError("not denied");
  }
  Finish(state, before);
}
BENCHMARK(BM_WrongPassword)->Unit(benchmark::kMillisecond);

// The same credentials again, as each scrape after the first sends them.
void BM_WarmCheck(benchmark::State& state) {
  const BasicAuth auth(kUsers, CountingBcrypt);
  auth.Check(kRight);
  const int64_t before = runs;
  for (auto _ : state) {
    if (auth.Check(kRight) != AuthResult::kGranted) state.SkipWithError("not granted");
  }
  Finish(state, before);
}
BENCHMARK(BM_WarmCheck)->Unit(benchmark::kMicrosecond);

// The non-blocking form an I/O thread calls first.
void BM_WarmCheckCached(benchmark::State& state) {
  const BasicAuth auth(kUsers, CountingBcrypt);
  auth.Check(kRight);
  const int64_t before = runs;
  for (auto _ : state) {
    if (auth.CheckCached(kRight) != AuthResult::kGranted) state.SkipWithError("not granted");
  }
  Finish(state, before);
}
BENCHMARK(BM_WarmCheckCached)->Unit(benchmark::kMicrosecond);

// A whole warm request as the server makes it: the route (which settles the authentication from
// the remembered success, so the request runs inline, off no thread of its own) and the answer.
void BM_WarmRequestThroughTheHandler(benchmark::State& state) {
  class Page final : public sg::http::Handler {
   public:
    void ServeHTTP(sg::http::ResponseWriter& w, const sg::http::Request&) override {
      w.WriteStatic("page");
    }
  } page;
  sg::http::ServeMux mux;
  if (mux.Handle("/", page)) state.SkipWithError("no route");
  const BasicAuth auth(kUsers, CountingBcrypt);
  sg::webconfig::AuthHandler handler(auth, mux);
  const sg::testutil::FakeRequest req("GET", "/", {{"Authorization", std::string(kRight)}});
  auth.Check(kRight);
  const int64_t before = runs;
  for (auto _ : state) {
    sg::http::Handler& routed = handler.Route(req);
    if (routed.Blocking()) state.SkipWithError("not settled without bcrypt");
    sg::testutil::RecordingWriter w;
    routed.ServeHTTP(w, req);
    if (w.status != 200) state.SkipWithError("not served");
  }
  Finish(state, before);
}
BENCHMARK(BM_WarmRequestThroughTheHandler)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
