/*
 * Checks the start-up wiring: the declared flags' help text against a golden file, that parsed
 * values land in each package's settings struct, and that RegisterCollectors adds exactly one NTP
 * collector. The flag tests share one parser per fixture, built the way main builds it.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "declared_flags.h"
#include "exporter/registry.h"
#include "flags/flags.h"
#include "metrics/ntp.h"
#include "server/flags.h"

namespace sg {
namespace {

// Reads the whole file as bytes; a missing file gives an empty string, which the help test rejects
// before comparing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The service's flags as main declares them, on a parser of the test's own.
class StartUpFlags : public ::testing::Test {
 protected:
  StartUpFlags() { parser_.SetHelpWidth(80); }

  flags::Parser parser_{"skewgauge"};
  // Declared after parser_, so the parser is built first and destroyed last, as DeclaredFlags
  // requires.
  DeclaredFlags declared_{parser_};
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
    server::ServiceFlags want;
  };
  // The first two cases both parse nothing, once against the default struct and once against the
  // spelled-out defaults. The third mixes short flags with attached values, a size of 2.9 that
  // arrives as 2, and 1m30s read as 90 seconds; --insecure must parse but is in no compared field.
  const Case cases[] = {
      {{}, {}},
      {{},
       {.config = {.scrape_uri = ""},
        .exporter = {.config_file = "/etc/vellum-exporter/skewgauge.yaml"},
        .server = {.use_ratelimit = false,
                   .rate_limit_interval = std::chrono::seconds(1),
                   .rate_limit_size = 100,
                   .web_config_file = ""}}},
      {{"-c/a.yaml", "--rate_limit_interval=1m30s", "--rate_limit_size=2.9", "--use_ratelimit",
        "-shttp://flag/x", "--insecure", "--web.config.file=/w.yml"},
       {.config = {.scrape_uri = "http://flag/x"},
        .exporter = {.config_file = "/a.yaml"},
        .server = {.use_ratelimit = true,
                   .rate_limit_interval = std::chrono::seconds(90),
                   .rate_limit_size = 2,
                   .web_config_file = "/w.yml"}}},
  };
  for (const Case& c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    const flags::Outcome o = parser_.Evaluate(c.args);
    // A non-zero exit code means the parser asked to end the process; its message is printed with
    // the arguments.
    ASSERT_FALSE(o.exit_code) << line << o.err;
    EXPECT_EQ(declared_.Values(), c.want) << line;
  }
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
