// The help text and the man page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flags/flags.h"
#include "flags/service_flags_for_test.h"

namespace sg::flags {
namespace {

TEST(FlagsHelp, LayoutFollowsTheDeclarationRanks) {
  ServiceFlags f;
  EXPECT_EQ(f.p.HelpText(false),
            "usage: skewgauge [<flags>]\n"
            "\n"
            "Flags:\n"
            "  -h, --help                    Show context-sensitive help (also try\n"
            "                                --help-long and --help-man).\n"
            "  -s, --scrape_uri=SCRAPE_URI   Scrape URI\n"
            "      --insecure                Ignore server certificate if using https,\n"
            "                                Default: false.\n"
            "  -c, --config=\"/etc/vellum-exporter/skewgauge.yaml\"\n"
            "                                Configuration file\n"
            "      --rate_limit_interval=1s  rate limit interval\n"
            "      --rate_limit_size=100     rate limit size\n"
            "      --use_ratelimit           use rate limit\n");
}

TEST(FlagsHelp, WrapsToTheGivenWidth) {
  ServiceFlags f;
  f.p.SetHelpWidth(200);
  EXPECT_NE(f.p.HelpText(false).find(
                "  -h, --help                    Show context-sensitive help (also try --help-long "
                "and --help-man).\n"),
            std::string::npos);
  // Too narrow for two columns: every help text goes below its flag.
  f.p.SetHelpWidth(30);
  const std::string narrow = f.p.HelpText(false);
  EXPECT_NE(narrow.find("  -s, --scrape_uri=SCRAPE_URI\n      Scrape URI\n"), std::string::npos);
  for (size_t start = 0, end; (end = narrow.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = narrow.substr(start, end - start);
    if (line.find("--") == std::string::npos) {
      EXPECT_LE(line.size(), 30u) << line;
    }
  }
}

TEST(FlagsHelp, LongHelpListsHiddenFlags) {
  ServiceFlags f;
  const std::string text = f.p.HelpText(true);
  for (const char* s : {"--help-man", "--completion-bash", "--completion-script-zsh",
                        "Negate with --no-use_ratelimit."}) {
    EXPECT_NE(text.find(s), std::string::npos) << s;
  }
  EXPECT_EQ(f.p.HelpText(false).find("--help-man "), std::string::npos);
}

TEST(FlagsHelp, ManPageEscapesForRoff) {
  Parser p("my-tool");
  p.Flag("dry-run", ".Starts with a dot; a back\\slash and a-dash.").Short('n').Bool();
  p.Flag("name", "The name.").Default("a-b").String();
  p.Flag("wait", "How long.").Default("1s").Duration();
  p.Flag("max-count", "How many.").Int64();
  p.Flag("secret", "Not shown.").Hidden().String();
  EXPECT_EQ(p.ManPage(),
            ".TH \"MY-TOOL\" \"1\" \"\" \"my\\-tool\" \"User Commands\"\n"
            ".SH \"NAME\"\n"
            "my\\-tool\n"
            ".SH \"SYNOPSIS\"\n"
            ".B my\\-tool\n"
            "[\\fI<flags>\\fR]\n"
            ".SH \"OPTIONS\"\n"
            ".TP\n"
            "\\fB\\-\\-help\\fR\n"
            "Show context\\-sensitive help (also try \\-\\-help\\-long and \\-\\-help\\-man).\n"
            ".TP\n"
            "\\fB\\-n\\fR, \\fB\\-\\-dry\\-run\\fR\n"
            "\\&.Starts with a dot; a back\\eslash and a\\-dash.\n"
            ".TP\n"
            "\\fB\\-\\-name\\fR=\\fI\"a\\-b\"\\fR\n"
            "The name.\n"
            ".TP\n"
            "\\fB\\-\\-wait\\fR=\\fI1s\\fR\n"
            "How long.\n"
            ".TP\n"
            "\\fB\\-\\-max\\-count\\fR=\\fIMAX\\-COUNT\\fR\n"
            "How many.\n");
}

}  // namespace
}  // namespace sg::flags
