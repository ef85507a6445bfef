#include "config/config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "flags/flags.h"
#include "log/log.h"
#include "testing/log_capture.h"

namespace sg::config {
namespace {

TEST(ScrapeUriOverride, TheFlagWinsOverTheFile) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
    bool logged;
  } cases[] = {
      {{}, "http://from/file", false},
      {{"--scrape_uri="}, "http://from/file", false},
      {{"--scrape_uri=http://flag/x"}, "http://flag/x", true},
      {{"-shttp://flag/y"}, "http://flag/y", true},
  };
  // Never destroyed, and held by a static so the leak checker sees it reachable: the package keeps
  // a pointer to the flag's value.
  static flags::Parser* const owner = new flags::Parser("skewgauge");
  flags::Parser& parser = *owner;
  DeclareFlags(parser);
  testutil::LogCapture captured;
  for (const auto& c : cases) {
    ASSERT_FALSE(parser.Evaluate(c.args).exit_code);
    captured.clear();
    Settings s{.ScrapeUri = "http://from/file", .Insecure = true};
    ApplyScrapeUriOverride(s);
    EXPECT_EQ(s.ScrapeUri, c.want);
    EXPECT_TRUE(s.Insecure);
    std::vector<std::string> want;
    if (c.logged)
      want = {"info: Using command-line parameters to override configuration parameters"};
    EXPECT_EQ(captured.texts(), want);
  }
}

}  // namespace
}  // namespace sg::config
