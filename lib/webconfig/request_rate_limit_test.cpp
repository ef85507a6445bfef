// The web configuration's rate limit: the bucket's refill by a fake clock, and that a refused
// request reaches neither authentication nor a route.

#include "webconfig/request_rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "testing/fake_clock.h"
#include "testing/http_fakes.h"

namespace sg::webconfig {
namespace {

using std::chrono::milliseconds;
using testutil::FakeClock;
using testutil::FakeRequest;
using testutil::RecordingWriter;

TEST(TokenBucket, BurstThenOnePerInterval) {
  // Steps of (time to move on, tokens asked for, tokens given).
  const struct {
    milliseconds advance;
    int asked, given;
  } steps[] = {
      {milliseconds(0), 5, 3},      // full at creation: the burst
      {milliseconds(999), 1, 0},    // not yet an interval
      {milliseconds(1), 2, 1},      // one interval, one token
      {milliseconds(2500), 3, 2},   // two and a half intervals: two, the half kept
      {milliseconds(500), 1, 1},    // the kept half and this one make the third
      {milliseconds(60000), 9, 3},  // a long pause fills the bucket, no more
      {milliseconds(1000), 1, 1},
  };
  FakeClock clock;
  TokenBucket bucket(std::chrono::seconds(1), 3, clock);
  for (const auto& s : steps) {
    clock.Advance(s.advance);
    int given = 0;
    for (int i = 0; i < s.asked; ++i) given += bucket.Take() ? 1 : 0;
    EXPECT_EQ(given, s.given) << "after " << s.advance.count() << "ms";
  }
}

// Stands in for authentication and the routes behind it: counts what reaches it.
class Counting final : public http::Handler {
 public:
  void ServeHTTP(http::ResponseWriter& w, const http::Request&) override {
    ++served;
    w.Write("served");
  }
  http::Handler& Route(const http::Request&) override {
    ++routed;
    return *this;
  }
  std::atomic<int> routed{0}, served{0};
};

TEST(RateLimitHandler, RefusesWithoutReachingWhatIsBehind) {
  FakeClock clock;
  TokenBucket bucket(std::chrono::hours(1), 2, clock);
  Counting inner;
  RateLimitHandler limit(bucket, inner);
  FakeRequest request("GET", "/", {{"Authorization", "Basic YTpi"}});
  for (int i = 0; i < 2; ++i) {
    RecordingWriter w;
    http::Handler& h = limit.Route(request);
    EXPECT_EQ(&h, &inner);
    h.ServeHTTP(w, request);
    EXPECT_EQ(w.body, "served");
  }
  for (int i = 0; i < 3; ++i) {
    RecordingWriter w;
    http::Handler& h = limit.Route(request);
    EXPECT_NE(&h, &inner);
    EXPECT_FALSE(h.Blocking());
    h.ServeHTTP(w, request);
    EXPECT_EQ(w.status, 429);
    EXPECT_EQ(w.body, "Too Many Requests\n");
  }
  // Served directly, the handler routes first and takes a token the same way.
  RecordingWriter w;
  limit.ServeHTTP(w, request);
  EXPECT_EQ(w.status, 429);
  EXPECT_EQ(inner.routed, 2);
  EXPECT_EQ(inner.served, 2);
  clock.Advance(std::chrono::hours(1));
  RecordingWriter later;
  limit.ServeHTTP(later, request);
  EXPECT_EQ(later.body, "served");
}

}  // namespace
}  // namespace sg::webconfig
