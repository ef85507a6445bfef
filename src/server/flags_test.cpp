/*
 * Checks the server flags on their own parser: defaults, given values, and that the four flags are
 * declared with their help texts in help order.
 */
#include "server/flags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "flags/flags.h"

namespace sg::server {
namespace {

TEST(ServerFlags, DefaultsAndGivenValues) {
  // The third case reads 1m30s as 90 seconds and expects 2 for a size of 2.9; the last turns the
  // flag off explicitly, sets a zero interval and leaves rate_limit_size at its 100 default.
  struct Case {
    std::vector<std::string> args;
    Flags want;
  } cases[] = {
      {{}, Flags{}},
      {{},
       {.use_ratelimit = false,
        .rate_limit_interval = std::chrono::seconds(1),
        .rate_limit_size = 100,
        .web_config_file = ""}},
      {{"--use_ratelimit", "--rate_limit_interval=1m30s", "--rate_limit_size=2.9"},
       {.use_ratelimit = true,
        .rate_limit_interval = std::chrono::seconds(90),
        .rate_limit_size = 2,
        .web_config_file = ""}},
      {{"--no-use_ratelimit", "--rate_limit_interval=0", "--web.config.file=/etc/web.yml"},
       {.use_ratelimit = false,
        .rate_limit_interval = std::chrono::seconds(0),
        .rate_limit_size = 100,
        .web_config_file = "/etc/web.yml"}},
  };
  for (const Case& c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    // A fresh parser per case, so no value carries over from an earlier case.
    flags::Parser parser("skewgauge");
    const DeclaredFlags declared(parser);
    ASSERT_FALSE(parser.Evaluate(c.args).exit_code) << line;
    EXPECT_EQ(declared.Values(), c.want) << line;
  }
}

TEST(ServerFlags, DeclarationsInHelpOrder) {
  flags::Parser parser("skewgauge");
  const DeclaredFlags declared(parser);
  const std::pair<const char*, const char*> help[] = {
      {"rate_limit_interval", "rate limit interval"},
      {"rate_limit_size", "rate limit size"},
      {"use_ratelimit", "use rate limit"},
      {"web.config.file",
       "Path to a configuration file that can enable TLS or authentication. See the web "
       "configuration documentation in the README."}};
  int last = -1;
  for (const auto& [name, text] : help) {
    // Lookup gives null for an undeclared name; the assert stops before that is dereferenced.
    const flags::FlagClause* clause = parser.Lookup(name);
    ASSERT_NE(clause, nullptr) << name;
    EXPECT_EQ(clause->help(), text);
    // Strictly rising indexes prove the declaration order, which is the help order.
    EXPECT_GT(clause->index(), last) << name;
    last = clause->index();
  }
}

}  // namespace
}  // namespace sg::server
