#include "config/config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "flags/flags.h"
#include "log/log.h"

namespace sg::config {
namespace {

// Collects the lines the process-wide logger writes.
class Capture final : public log::Output {
 public:
  explicit Capture(std::string* lines) : lines_(lines) {}
  Status Write(std::string_view bytes) override {
    lines_->append(bytes);
    return std::nullopt;
  }

 private:
  std::string* lines_;
};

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
  std::string lines;
  log::Default().SetOutput(std::make_unique<Capture>(&lines));
  for (const auto& c : cases) {
    ASSERT_FALSE(parser.Evaluate(c.args).exit_code);
    lines.clear();
    Settings s{.ScrapeUri = "http://from/file", .Insecure = true};
    ApplyScrapeUriOverride(s);
    EXPECT_EQ(s.ScrapeUri, c.want);
    EXPECT_TRUE(s.Insecure);
    EXPECT_EQ(lines.find("Using command-line parameters to override configuration parameters") !=
                  std::string::npos,
              c.logged)
        << lines;
  }
  log::Default().SetOutput(std::make_unique<log::StderrOutput>());
}

}  // namespace
}  // namespace sg::config
