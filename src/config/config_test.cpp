/*
 * Checks that a parsed scrape_uri replaces the file's URI only when non-empty and logs exactly
 * when it does. Also checks that insecure is declared as a switch with no default text, and that
 * nothing reads it.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      {{"--insecure"}, "http://from/file", false},
  };
  // One capture serves every case; it is cleared after each parse so that only the override's own
  // log line is compared.
  testutil::LogCapture captured;
  for (const auto& c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    flags::Parser parser("skewgauge");
    const DeclaredFlags declared(parser);
    ASSERT_FALSE(parser.Evaluate(c.args).exit_code) << line;
    captured.clear();
    // Insecure starts true and must stay true, since neither the override nor a given --insecure
    // touches it.
    Settings s{.ScrapeUri = "http://from/file", .Insecure = true};
    ApplyScrapeUriOverride(declared.Values(), s);
    EXPECT_EQ(s.ScrapeUri, c.want) << line;
    EXPECT_TRUE(s.Insecure) << line;
    std::vector<std::string> want;
    if (c.logged)
      want = {"info: Using command-line parameters to override configuration parameters"};
    EXPECT_EQ(captured.texts(), want) << line;
  }
}

TEST(ConfigFlags, AnEmptyCommandLineGivesTheStructDefaults) {
  flags::Parser parser("skewgauge");
  const DeclaredFlags declared(parser);
  ASSERT_FALSE(parser.Evaluate({}).exit_code);
  EXPECT_EQ(declared.Values(), Flags{});
  // Parsed, and read by nothing.
  const flags::FlagClause* insecure = parser.Lookup("insecure");
  ASSERT_NE(insecure, nullptr);
  // A switch takes no value, which is why --insecure parses on its own in the case above.
  EXPECT_EQ(insecure->kind(), flags::Kind::kSwitch);
  EXPECT_FALSE(insecure->default_text());
}

}  // namespace
}  // namespace sg::config
