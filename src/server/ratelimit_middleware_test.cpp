#include "server/ratelimit_middleware.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "ratelimit/ratelimit.h"
#include "testing/http_fakes.h"
#include "testing/log_capture.h"

namespace sg::server {
namespace {

using sg::testutil::FakeRequest;
using sg::testutil::RecordingWriter;

TEST(Ratelimit, LogsTheFlagValuesOnceAndRefusesWhenTheBucketIsEmpty) {
  Flags flags;
  flags.rate_limit_interval = std::chrono::seconds(90);
  flags.rate_limit_size = 7;
  testutil::LogCapture captured(log::kDebug);

  // The limiter's own values differ from the flags': the log shows the flags'.
  auto limiter = ratelimit::NewRateLimiter(std::chrono::hours(1), 1);
  ASSERT_TRUE(limiter.ok());
  HandlerFunc step = Ratelimit(**limiter, flags);

  const std::vector<HandlerFunc> chain{step};
  FakeRequest in;
  RecordingWriter passed;
  Request first{in, passed, std::nullopt, chain};
  step(first);
  EXPECT_FALSE(first.Error.has_value());
  EXPECT_EQ(passed.status, 0);
  EXPECT_TRUE(passed.headers.empty());

  RecordingWriter refused;
  Request second{in, refused, std::nullopt, chain};
  step(second);
  ASSERT_TRUE(second.Error.has_value());
  EXPECT_EQ(second.Error->message(), "rate limited");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.headers["Content-Type"], "text/html");
  EXPECT_EQ(refused.body, "rate limited");

  const std::vector<testutil::LogCapture::Line> want{
      {log::kInfo, "ratelimit middleware init"},
      {log::kDebug, "ratelimit middleware init rateLimitInterval: 1m30s, rateLimitSize: 7\n"}};
  EXPECT_EQ(captured.lines(), want);
}

}  // namespace
}  // namespace sg::server
