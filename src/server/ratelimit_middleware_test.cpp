#include "server/ratelimit_middleware.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flags/flags.h"
#include "log/log.h"
#include "ratelimit/ratelimit.h"
#include "testing/http_fakes.h"
#include "testing/log_capture.h"

namespace sg::server {
namespace {

using sg::testutil::FakeRequest;
using sg::testutil::RecordingWriter;

// This package's flags on the process-wide parser, declared once for the test binary: the
// package keeps pointers to their values.
flags::Parser& CommandLine() {
  static flags::Parser& parser = []() -> flags::Parser& {
    DeclareFlags(flags::CommandLine());
    return flags::CommandLine();
  }();
  return parser;
}

TEST(RatelimitFlags, DefaultsAndGivenValues) {
  flags::Parser& cl = CommandLine();
  ASSERT_FALSE(
      cl.Evaluate({"--use_ratelimit", "--rate_limit_interval=1m30s", "--rate_limit_size=2.9"})
          .exit_code.has_value());
  EXPECT_TRUE(UseRatelimit());
  EXPECT_EQ(RateLimitInterval(), std::chrono::seconds(90));
  EXPECT_EQ(RateLimitSize(), 2);

  // Last, so that the other tests of this binary see no rate limiting.
  ASSERT_FALSE(cl.Evaluate({}).exit_code.has_value());
  EXPECT_FALSE(UseRatelimit());
  EXPECT_EQ(RateLimitInterval(), std::chrono::seconds(1));
  EXPECT_EQ(RateLimitSize(), 100);
  const std::pair<const char*, const char*> help[] = {
      {"use_ratelimit", "use rate limit"},
      {"rate_limit_interval", "rate limit interval"},
      {"rate_limit_size", "rate limit size"}};
  for (const auto& [name, text] : help) {
    ASSERT_NE(cl.Lookup(name), nullptr) << name;
    EXPECT_EQ(cl.Lookup(name)->help(), text);
  }
}

TEST(Ratelimit, LogsTheFlagValuesOnceAndRefusesWhenTheBucketIsEmpty) {
  ASSERT_FALSE(CommandLine()
                   .Evaluate({"--rate_limit_interval=1m30s", "--rate_limit_size=7"})
                   .exit_code.has_value());
  testutil::LogCapture captured(log::kDebug);

  // The limiter's own values differ from the flags': the log shows the flags'.
  auto limiter = ratelimit::NewRateLimiter(std::chrono::hours(1), 1);
  ASSERT_TRUE(limiter.ok());
  HandlerFunc step = Ratelimit(**limiter);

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
