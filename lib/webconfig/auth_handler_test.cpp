// Basic authentication in front of a multiplexer: which handler each request is routed to (so
// whether the server runs it inline or off its I/O threads), what it answers, and that a refused
// request never reaches the routes behind.

#include "webconfig/auth_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http/mux.h"
#include "testing/http_fakes.h"

namespace sg::webconfig {
namespace {

using testutil::FakeRequest;
using testutil::RecordingWriter;

// A route that counts its calls.
class Counting final : public http::Handler {
 public:
  Counting(std::string body, bool blocking) : body_(std::move(body)), blocking_(blocking) {}
  void ServeHTTP(http::ResponseWriter& w, const http::Request&) override {
    ++calls;
    w.Write(body_);
  }
  bool Blocking() const override { return blocking_; }
  std::atomic<int> calls{0};

 private:
  std::string body_;
  bool blocking_;
};

TEST(AuthHandler, RoutesEachRequestByWhatItsCredentialsNeed) {
  std::atomic<int> hashes{0};
  // "hash:" + password stands in for bcrypt; the count shows which requests paid for a run.
  const BasicAuth auth({{"alice", "hash:secret"}},
                       [&](std::string_view password, const std::string&) {
                         ++hashes;
                         return "hash:" + std::string(password);
                       });
  http::ServeMux mux;
  auto page = std::make_unique<Counting>("page", false);
  auto metrics = std::make_unique<Counting>("metrics", true);
  Counting& page_ref = *page;
  Counting& metrics_ref = *metrics;
  ASSERT_FALSE(mux.Handle("/", std::move(page)));
  ASSERT_FALSE(mux.Handle("/metrics", std::move(metrics)));
  AuthHandler handler(auth, mux);

  const std::string right = "Basic YWxpY2U6c2VjcmV0";  // alice:secret
  const std::string wrong = "Basic YWxpY2U6d3Jvbmc=";  // alice:wrong
  enum class Via { kRefusal, kAuth, kRoute };
  const struct {
    const char* name;
    std::string path;
    std::optional<std::string> authorization;
    Via via;        // the handler Route picks
    bool blocking;  // what the server would make of it, unless it queues it
    int status;
    int hashes;         // bcrypt runs this request costs
    int page, metrics;  // calls of the routes behind
  } cases[] = {
      {"missing", "/", std::nullopt, Via::kRefusal, false, 401, 0, 0, 0},
      {"missing on metrics", "/metrics", std::nullopt, Via::kRefusal, false, 401, 0, 0, 0},
      {"other scheme", "/metrics", "Bearer x", Via::kRefusal, false, 401, 0, 0, 0},
      {"bad base64", "/favicon.ico", "Basic !!!", Via::kRefusal, false, 401, 0, 0, 0},
      {"wrong password", "/metrics", wrong, Via::kAuth, true, 401, 1, 0, 0},
      {"first success", "/metrics", right, Via::kAuth, true, 200, 1, 0, 1},
      {"known on metrics", "/metrics", right, Via::kRoute, true, 200, 0, 0, 1},
      {"known on the page", "/", right, Via::kRoute, false, 200, 0, 1, 0},
      {"wrong again", "/", wrong, Via::kAuth, true, 401, 1, 0, 0},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.authorization) headers["Authorization"] = *c.authorization;
    FakeRequest req("GET", c.path, headers);
    const int hashes_before = hashes, page_before = page_ref.calls,
              metrics_before = metrics_ref.calls;
    http::Handler& routed = handler.Route(req);
    switch (c.via) {
      case Via::kRefusal:
        EXPECT_NE(&routed, &handler) << c.name;
        EXPECT_NE(&routed, &page_ref) << c.name;
        EXPECT_NE(&routed, &metrics_ref) << c.name;
        break;
      case Via::kAuth:
        // Checked on the handler's own queue, never on a thread of its own.
        EXPECT_NE(routed.Queue(), nullptr) << c.name;
        break;
      case Via::kRoute:
        EXPECT_EQ(&routed, &mux.Route(req)) << c.name;
        break;
    }
    if (c.via != Via::kAuth) {
      EXPECT_EQ(routed.Queue(), nullptr) << c.name;
      EXPECT_EQ(routed.Blocking(), c.blocking) << c.name;
    }
    // As the server serves it: a queued check that writes nothing passes the request on.
    RecordingWriter w;
    routed.ServeHTTP(w, req);
    if (c.via == Via::kAuth && w.status == 0) {
      http::Handler& next = routed.Route(req);
      EXPECT_EQ(next.Queue(), nullptr) << c.name;
      EXPECT_EQ(&next, &mux.Route(req)) << c.name;
      EXPECT_EQ(next.Blocking(), c.blocking) << c.name;
      next.ServeHTTP(w, req);
    }
    EXPECT_EQ(w.status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(w.headers["WWW-Authenticate"], "Basic") << c.name;
      EXPECT_EQ(w.body, "Unauthorized\n") << c.name;
    }
    EXPECT_EQ(hashes - hashes_before, c.hashes) << c.name;
    EXPECT_EQ(page_ref.calls - page_before, c.page) << c.name;
    EXPECT_EQ(metrics_ref.calls - metrics_before, c.metrics) << c.name;
  }
}

// Escaped dots and doubled slashes: the handler behind authentication answers exactly what the
// multiplexer alone answers, and nothing (not even a redirect) goes out without credentials.
TEST(AuthHandler, LeavesEverySpellingOfAPathToTheMultiplexer) {
  const BasicAuth::Hasher hasher = [](std::string_view password, const std::string&) {
    return "hash:" + std::string(password);
  };
  http::ServeMux mux;
  Counting metrics("metrics", true), tree("tree", false);
  ASSERT_FALSE(mux.Handle("/metrics", metrics));
  ASSERT_FALSE(mux.Handle("/tree/", tree));
  const std::string right = "Basic YWxpY2U6c2VjcmV0";  // alice:secret
  const struct {
    const char* target;
    int status;  // what the multiplexer answers
  } cases[] = {
      {"/metrics", 200},        {"/%6detrics", 200},   {"/tree/x", 200},
      {"//metrics", 301},       {"/%2e/metrics", 301}, {"/x/%2E%2E/metrics", 301},
      {"/%2fmetrics?a=b", 301}, {"/tree", 301},        {"/tree/%2e%2e/metrics", 301},
      {"/metrics%2f", 404},     {"/%2e%2e", 301},      {"/%zz/metrics", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RecordingWriter alone;
    mux.ServeHTTP(alone, FakeRequest("GET", c.target));
    ASSERT_EQ(alone.status, c.status);
    // Once through the full check, once with the credentials known.
    for (int round = 0; round < 2; ++round) {
      const BasicAuth auth({{"alice", "hash:secret"}}, hasher);
      AuthHandler handler(auth, mux);
      const FakeRequest req("GET", c.target, {{"Authorization", right}});
      if (round == 1) {
        RecordingWriter first;
        handler.ServeHTTP(first, req);
      }
      // As the server serves it.
      http::Handler* routed = &handler.Route(req);
      RecordingWriter served;
      if (routed->Queue() != nullptr) {
        routed->ServeHTTP(served, req);
        ASSERT_EQ(served.status, 0);
        routed = &routed->Route(req);
      }
      EXPECT_EQ(routed, &mux.Route(req));
      routed->ServeHTTP(served, req);
      // As a caller without the server's queueing has it served.
      RecordingWriter direct;
      handler.ServeHTTP(direct, req);
      for (const RecordingWriter* w : {&served, &direct}) {
        EXPECT_EQ(w->status, alone.status);
        EXPECT_EQ(w->headers, alone.headers);
        EXPECT_EQ(w->body, alone.body);
      }
    }
    const BasicAuth auth({{"alice", "hash:secret"}}, hasher);
    AuthHandler handler(auth, mux);
    const int before = metrics.calls + tree.calls;
    for (const char* authorization : {"", "Basic YWxpY2U6d3Jvbmc="}) {
      std::map<std::string, std::string> headers;
      if (*authorization != '\0') headers["Authorization"] = authorization;
      RecordingWriter refused;
      handler.ServeHTTP(refused, FakeRequest("GET", c.target, headers));
      EXPECT_EQ(refused.status, 401);
      EXPECT_EQ(refused.headers.count("Location"), 0u);
    }
    EXPECT_EQ(metrics.calls + tree.calls, before);
  }
}

TEST(AuthHandler, ChecksOnOneThreadBehindABoundedBacklog) {
  const BasicAuth auth({{"alice", "hash:secret"}},
                       [](std::string_view password, const std::string&) {
                         return "hash:" + std::string(password);
                       });
  http::ServeMux mux;
  for (size_t waiting : {size_t{0}, size_t{5}, AuthHandler::kMaxWaitingChecks}) {
    AuthHandler handler(auth, mux, waiting);
    FakeRequest req("GET", "/", {{"Authorization", "Basic YWxpY2U6d3Jvbmc="}});
    http::WorkQueue* queue = handler.Route(req).Queue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->Threads(), 1u);
    // Every request that needs bcrypt shares the one queue.
    FakeRequest other("GET", "/metrics", {{"Authorization", "Basic Ym9iOng="}});
    EXPECT_EQ(handler.Route(other).Queue(), queue);
    // The backlog holds `waiting` jobs behind a busy thread, and no more.
    std::mutex mu;
    std::unique_lock hold(mu);
    std::atomic<bool> started{false};
    ASSERT_TRUE(queue->Post([&](bool) {
      started = true;
      std::lock_guard wait(mu);
    }));
    while (!started) std::this_thread::yield();
    for (size_t i = 0; i < waiting; ++i) EXPECT_TRUE(queue->Post([](bool) {})) << i;
    EXPECT_FALSE(queue->Post([](bool) {}));
    hold.unlock();
  }
}

}  // namespace
}  // namespace sg::webconfig
