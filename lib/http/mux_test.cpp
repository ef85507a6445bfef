/*
 * Exercises ServeMux only through its public calls. Handlers write their own name, so the body
 * shows which one answered. One table of method and target pairs drives both ServeHTTP and Route
 * against a single mux, and separate tests cover the bare 404 reply and the refusal of bad
 * patterns.
 */
#include "http/mux.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "testing/http_fakes.h"

namespace sg::http {
namespace {

using sg::testutil::FakeRequest;
using sg::testutil::RecordingWriter;

// Writes only its name, so the response body identifies the matched handler.
class Named final : public Handler {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  void ServeHTTP(ResponseWriter& w, const Request&) override { w.Write(name_); }

 private:
  std::string name_;
};

TEST(ServeMux, RoutesByTheClassicPrefixRules) {
  ServeMux mux;
  Named metrics("metrics"), root("root"), icon("icon"), tree("tree"), deep("deep");
  // Handle returns an empty Status on success, so ASSERT_FALSE means the registration was
  // accepted.
  ASSERT_FALSE(mux.Handle("/metrics", metrics));
  ASSERT_FALSE(mux.Handle("/", root));
  ASSERT_FALSE(mux.Handle("/favicon.ico", icon));
  ASSERT_FALSE(mux.Handle("/tree/", tree));
  ASSERT_FALSE(mux.Handle("/tree/deep/", deep));

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body_or_location;  // handler name for 200, Location for 301
  };
  // "/metrics/" and "/favicon.ico/" fall to "/" because an exact pattern never covers its own
  // subtree. "/a%20b//c" is decoded, cleaned to "/a b/c", then re-escaped.
  const Case cases[] = {
      {"GET", "/metrics", 200, "metrics"},
      {"POST", "/metrics", 200, "metrics"},
      {"DELETE", "/metrics?x=1", 200, "metrics"},
      {"GET", "/%6Detrics", 200, "metrics"},
      {"GET", "/metrics/", 200, "root"},
      {"GET", "/favicon.ico", 200, "icon"},
      {"GET", "/favicon.ico/", 200, "root"},
      {"GET", "/anything/else", 200, "root"},
      {"GET", "/tree/", 200, "tree"},
      {"GET", "/tree/x/y", 200, "tree"},
      {"GET", "/tree/deep/x", 200, "deep"},
      {"GET", "//metrics", 301, "/metrics"},
      {"POST", "//metrics?a=b&c", 301, "/metrics?a=b&c"},
      {"GET", "/x/../metrics", 301, "/metrics"},
      {"GET", "/./favicon.ico", 301, "/favicon.ico"},
      {"GET", "/tree", 301, "/tree/"},
      {"GET", "/tree?q=1", 301, "/tree/?q=1"},
      {"GET", "/tree/deep", 301, "/tree/deep/"},
      {"GET", "//tree", 301, "/tree/"},
      {"GET", "/a%20b//c", 301, "/a%20b/c"},
  };
  // Each case gets a fresh request and writer but shares the one mux.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    FakeRequest r(c.method, c.target);
    RecordingWriter w;
    mux.ServeHTTP(w, r);
    EXPECT_EQ(w.status, c.status);
    if (c.status == 301) {
      EXPECT_EQ(w.headers["Location"], c.body_or_location);
      // Route must agree: redirects are answered by the multiplexer itself.
      EXPECT_EQ(&mux.Route(r), &mux);
    } else {
      EXPECT_EQ(w.body, c.body_or_location);
      EXPECT_NE(&mux.Route(r), &mux);
    }
  }
}

// With no "/" pattern there is no catch-all, so an unmatched path gets WriteError's plain 404 and
// its headers.
TEST(ServeMux, AnswersNotFoundWithoutACatchAll) {
  ServeMux mux;
  Named metrics("metrics");
  ASSERT_FALSE(mux.Handle("/metrics", metrics));
  FakeRequest r("GET", "/nothing");
  RecordingWriter w;
  mux.ServeHTTP(w, r);
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, "404 page not found\n");
  EXPECT_EQ(w.headers["Content-Type"], "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers["X-Content-Type-Options"], "nosniff");
}

TEST(ServeMux, RefusesBadAndDuplicatePatterns) {
  ServeMux mux;
  Named a("a");
  EXPECT_TRUE(mux.Handle("", a));
  EXPECT_TRUE(mux.Handle("metrics", a));
  EXPECT_FALSE(mux.Handle("/metrics", a));
  // A second registration of the same pattern is refused even with the same handler; so is an
  // owned one, which is then destroyed.
  EXPECT_TRUE(mux.Handle("/metrics", a));
  EXPECT_TRUE(mux.Handle("/metrics", std::make_unique<Named>("b")));
  // An owned handler serves requests under its subtree once the mux holds it.
  EXPECT_FALSE(mux.Handle("/owned/", std::make_unique<Named>("owned")));
  FakeRequest r("GET", "/owned/x");
  RecordingWriter w;
  mux.ServeHTTP(w, r);
  EXPECT_EQ(w.body, "owned");
}

}  // namespace
}  // namespace sg::http
