#include "run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "exporter/config.h"
#include "exporter/registry.h"
#include "flags/flags.h"
#include "metrics/ntp.h"
#include "server/ratelimit_middleware.h"

namespace sg {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The service's flags as main declares them, on a parser of the test binary's own; declared
// once and never destroyed, since the packages keep pointers to the values.
class StartUpFlags : public ::testing::Test {
 protected:
  StartUpFlags() : parser_(Declared()) {}

  static flags::Parser& Declared() {
    static flags::Parser& parser = []() -> flags::Parser& {
      auto* p = new flags::Parser("skewgauge");
      p->SetHelpWidth(80);
      DeclareFlags(*p);
      return *p;
    }();
    return parser;
  }

  flags::Parser& parser_;
};

// The same file is what the end-to-end tests expect from `skewgauge --help`.
TEST_F(StartUpFlags, HelpIsTheGoldenText) {
  const std::string golden = ReadFile(SG_TESTDATA "/help.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(parser_.HelpText(false), golden);
}

TEST_F(StartUpFlags, ValuesReachTheOwningPackages) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    std::chrono::nanoseconds interval;
    int64_t size;
    bool use;
    std::string scrape_uri;
  };
  const Case cases[] = {
      {{}, "/etc/vellum-exporter/skewgauge.yaml", std::chrono::seconds(1), 100, false, ""},
      {{"-c/a.yaml", "--rate_limit_interval=1m30s", "--rate_limit_size=2.9", "--use_ratelimit",
        "-shttp://flag/x", "--insecure"},
       "/a.yaml",
       std::chrono::seconds(90),
       2,
       true,
       "http://flag/x"},
  };
  for (const Case& c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    const flags::Outcome o = parser_.Evaluate(c.args);
    ASSERT_FALSE(o.exit_code) << line << o.err;
    EXPECT_EQ(exporter::ConfigPath(), c.config) << line;
    EXPECT_EQ(server::RateLimitInterval(), c.interval) << line;
    EXPECT_EQ(server::RateLimitSize(), c.size) << line;
    EXPECT_EQ(server::UseRatelimit(), c.use) << line;
    config::Settings settings{.ScrapeUri = "from the file", .Insecure = false};
    config::ApplyScrapeUriOverride(settings);
    EXPECT_EQ(settings.ScrapeUri, c.scrape_uri.empty() ? "from the file" : c.scrape_uri) << line;
  }
  // Parsed, and read by nothing.
  const flags::FlagClause* insecure = parser_.Lookup("insecure");
  ASSERT_NE(insecure, nullptr);
  EXPECT_EQ(insecure->kind(), flags::Kind::kSwitch);
  EXPECT_FALSE(insecure->default_text());
}

TEST(StartUpCollectors, RegistersOneNtpCollector) {
  exporter::Registry registry;
  RegisterCollectors(registry);
  const std::vector<exporter::Metric*> registered = registry.GetMetrics();
  ASSERT_EQ(registered.size(), 1u);
  // The service never frees its collector; the test does, or the leak checker reports it.
  std::unique_ptr<metrics::NtpCollector> collector(
      dynamic_cast<metrics::NtpCollector*>(registered[0]));
  EXPECT_NE(collector, nullptr);
}

}  // namespace
}  // namespace sg
