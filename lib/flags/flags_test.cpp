#include "flags/flags.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace sg::flags {
namespace {

using std::chrono::seconds;

// The service's flags, declared out of package order to show that ranks fix the help order.
struct ServiceFlags {
  Parser p{"skewgauge"};
  const duration::Duration& interval =
      p.Flag("rate_limit_interval", "rate limit interval").Rank(3).Default("1s").Duration();
  const int64_t& size = p.Flag("rate_limit_size", "rate limit size").Rank(3).Default("100").Int64();
  const bool& use = p.Flag("use_ratelimit", "use rate limit").Rank(3).Bool();
  const std::string& config = p.Flag("config", "Configuration file")
                                  .Short('c')
                                  .Rank(2)
                                  .Default("/etc/vellum-exporter/skewgauge.yaml")
                                  .String();
  const std::string& scrape_uri = p.Flag("scrape_uri", "Scrape URI").Short('s').Rank(1).String();
  const bool& insecure =
      p.Flag("insecure", "Ignore server certificate if using https, Default: false.")
          .Rank(1)
          .Bool();

  ServiceFlags() {
    p.HelpFlag().Short('h');
    p.SetHelpWidth(80);
  }
};

std::string ErrorLine(const std::string& message) {
  return "skewgauge: error: " + message + ", try --help\n";
}

// A file in the test's temporary folder, removed at the end of the test.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/flags_test_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    ::close(fd);
    std::ofstream(path_) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(FlagsParse, NoArgumentsGiveTheDefaults) {
  ServiceFlags f;
  const Outcome o = f.p.Evaluate({});
  EXPECT_FALSE(o.exit_code);
  EXPECT_EQ(f.config, "/etc/vellum-exporter/skewgauge.yaml");
  EXPECT_EQ(f.interval, seconds(1));
  EXPECT_EQ(f.size, 100);
  EXPECT_FALSE(f.use);
  EXPECT_EQ(f.scrape_uri, "");
  EXPECT_FALSE(f.insecure);
}

// The values after a parse; starts at the defaults.
struct Values {
  std::string config = "/etc/vellum-exporter/skewgauge.yaml";
  duration::Duration interval = seconds(1);
  int64_t size = 100;
  bool use = false;
  std::string scrape_uri;
  bool insecure = false;
};

TEST(FlagsParse, ValuesReadFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    void (*expect)(Values&);
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::vector<Case> cases = {
      {{"--use_ratelimit"}, [](Values& v) { v.use = true; }},
      {{"--no-use_ratelimit"}, [](Values&) {}},
      {{"--no-insecure"}, [](Values&) {}},
      {{"--insecure"}, [](Values& v) { v.insecure = true; }},
      {{"-c/tmp/a.yaml"}, [](Values& v) { v.config = "/tmp/a.yaml"; }},
      {{"-c", "/tmp/a.yaml"}, [](Values& v) { v.config = "/tmp/a.yaml"; }},
      {{"--config", "/tmp/a.yaml"}, [](Values& v) { v.config = "/tmp/a.yaml"; }},
      {{"--config=/tmp/a=b.yaml"}, [](Values& v) { v.config = "/tmp/a=b.yaml"; }},
      {{"--config="}, [](Values& v) { v.config = ""; }},
      {{"--config=-x"}, [](Values& v) { v.config = "-x"; }},
      {{"-c-x"}, [](Values& v) { v.config = "-x"; }},
      {{"-c", "-"}, [](Values& v) { v.config = "-"; }},
      {{"-sfoo"}, [](Values& v) { v.scrape_uri = "foo"; }},
      {{"-s", "http://a/b", "--insecure"},
       [](Values& v) {
         v.scrape_uri = "http://a/b";
         v.insecure = true;
       }},
      // A switch letter lets the rest of the argument continue as a cluster.
      {{"--no-use_ratelimit", "-sx"}, [](Values& v) { v.scrape_uri = "x"; }},
      {{"--rate_limit_interval=0"}, [](Values& v) { v.interval = seconds(0); }},
      {{"--rate_limit_interval", "1m30s"}, [](Values& v) { v.interval = seconds(90); }},
      {{"--rate_limit_interval=-2s"}, [](Values& v) { v.interval = seconds(-2); }},
      {{"--rate_limit_size=2.9"}, [](Values& v) { v.size = 2; }},
      {{"--rate_limit_size=-2.9"}, [](Values& v) { v.size = -2; }},
      {{"--rate_limit_size=1e3"}, [](Values& v) { v.size = 1000; }},
      {{"--rate_limit_size=-1"}, [](Values& v) { v.size = -1; }},
      {{"--rate_limit_size=0x1p4"}, [](Values& v) { v.size = 16; }},
      {{"--rate_limit_size=1_000"}, [](Values& v) { v.size = 1000; }},
      {{"--rate_limit_size=.5"}, [](Values& v) { v.size = 0; }},
      {{"--rate_limit_size=1e-400"}, [](Values& v) { v.size = 0; }},
      // Beyond the int64 range: saturated; NaN: 0.
      {{"--rate_limit_size=1e30"}, [](Values& v) { v.size = kMax; }},
      {{"--rate_limit_size=-1e30"}, [](Values& v) { v.size = kMin; }},
      {{"--rate_limit_size=+Inf"}, [](Values& v) { v.size = kMax; }},
      {{"--rate_limit_size=NaN"}, [](Values& v) { v.size = 0; }},
      {{"--"}, [](Values&) {}},
  };
  for (const auto& c : cases) {
    ServiceFlags f;
    Values want;
    c.expect(want);
    const Outcome o = f.p.Evaluate(c.args);
    const std::string line = ::testing::PrintToString(c.args);
    ASSERT_FALSE(o.exit_code) << line << " " << o.err;
    EXPECT_EQ(f.config, want.config) << line;
    EXPECT_EQ(f.interval, want.interval) << line;
    EXPECT_EQ(f.size, want.size) << line;
    EXPECT_EQ(f.use, want.use) << line;
    EXPECT_EQ(f.scrape_uri, want.scrape_uri) << line;
    EXPECT_EQ(f.insecure, want.insecure) << line;
  }
}

TEST(FlagsParse, ErrorsEndTheProcessWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--port=80"}, "unknown long flag '--port'"},
      {{"--port"}, "unknown long flag '--port'"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--Config=/a"}, "unknown long flag '--Config'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-hx"}, "unknown short flag '-x'"},
      {{"-\xc3\xa9"}, "unknown short flag '-\xc3\xa9'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"--config", "--insecure"}, "expected argument for flag '--config'"},
      {{"-c", "-x"}, "expected argument for flag '-c'"},
      {{"-c", "--"}, "expected argument for flag '-c'"},
      {{"foo"}, "unexpected foo"},
      {{"-"}, "unexpected -"},
      {{""}, "unexpected "},
      {{"--", "--help"}, "unexpected --help"},
      {{"--use_ratelimit=true"}, "unexpected true"},
      {{"--no-use_ratelimit=false"}, "unexpected false"},
      {{"--config=/a", "--config=/b"}, "flag 'config' cannot be repeated"},
      {{"-c/a", "--config", "/b"}, "flag 'config' cannot be repeated"},
      {{"--insecure", "--no-insecure"}, "flag 'insecure' cannot be repeated"},
      {{"--rate_limit_interval=5"}, R"(time: missing unit in duration "5")"},
      {{"--rate_limit_interval=7d"}, R"(time: unknown unit "d" in duration "7d")"},
      {{"--rate_limit_interval=x"}, R"(time: invalid duration "x")"},
      {{"--rate_limit_size=abc"}, R"(strconv.ParseFloat: parsing "abc": invalid syntax)"},
      {{"--rate_limit_size="}, R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {{"--rate_limit_size=1e400"}, R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
      {{"--rate_limit_size=0x10"}, R"(strconv.ParseFloat: parsing "0x10": invalid syntax)"},
      {{"--rate_limit_size=1__0"}, R"(strconv.ParseFloat: parsing "1__0": invalid syntax)"},
      {{"--rate_limit_size=_1"}, R"(strconv.ParseFloat: parsing "_1": invalid syntax)"},
      {{"--rate_limit_size=1e"}, R"(strconv.ParseFloat: parsing "1e": invalid syntax)"},
      {{"--rate_limit_size= 1"}, R"(strconv.ParseFloat: parsing " 1": invalid syntax)"},
      {{"--rate_limit_size=-nan"}, R"(strconv.ParseFloat: parsing "-nan": invalid syntax)"},
      // Conversions run in command-line order and stop at the first failure.
      {{"--rate_limit_size=abc", "--rate_limit_interval=5"},
       R"(strconv.ParseFloat: parsing "abc": invalid syntax)"},
      {{"--rate_limit_interval=5", "--rate_limit_size=abc"},
       R"(time: missing unit in duration "5")"},
      {{"--rate_limit_size=abc", "-c/a", "-c/b"},
       R"(strconv.ParseFloat: parsing "abc": invalid syntax)"},
      // A reading error wins over a conversion error and over help.
      {{"--rate_limit_size=abc", "foo"}, "unexpected foo"},
      {{"--help", "foo"}, "unexpected foo"},
      {{"-h", "--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus", "--help"}, "unknown long flag '--bogus'"},
      {{"--bogus", "--help-man"}, "unknown long flag '--bogus'"},
  };
  for (const auto& c : cases) {
    ServiceFlags f;
    const Outcome o = f.p.Evaluate(c.args);
    const std::string line = ::testing::PrintToString(c.args);
    EXPECT_EQ(o.exit_code, 1) << line;
    EXPECT_EQ(o.err, ErrorLine(c.message)) << line;
    EXPECT_EQ(o.out, "") << line;
  }
}

TEST(FlagsParse, HelpWinsOverConversionErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"},
                                             {"--help"},
                                             {"--rate_limit_size=abc", "--help"},
                                             {"-hc", "/a", "--config=/b"},
                                             {"--rate_limit_interval=5", "-h"}}) {
    ServiceFlags f;
    const Outcome o = f.p.Evaluate(args);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.err, f.p.HelpText(false));
    EXPECT_EQ(o.out, "");
  }
}

TEST(FlagsParse, GeneratorsWriteToStandardOutputEvenWithErrorsPending) {
  struct Case {
    std::vector<std::string> args;
    std::string (*expected)(const Parser&);
  };
  const std::vector<Case> cases = {
      {{"--help-long"}, [](const Parser& p) { return p.HelpText(true); }},
      {{"--help-man", "--bogus"}, [](const Parser& p) { return p.ManPage(); }},
      {{"--rate_limit_size=abc", "--completion-script-bash"},
       [](const Parser& p) { return p.BashCompletionScript(); }},
      {{"--completion-script-zsh", "--help"},
       [](const Parser& p) { return p.ZshCompletionScript(); }},
      {{"--completion-bash", "--insecure", "--no"},
       [](const Parser&) { return std::string("--no-use_ratelimit\n"); }},
  };
  for (const auto& c : cases) {
    ServiceFlags f;
    const Outcome o = f.p.Evaluate(c.args);
    EXPECT_EQ(o.exit_code, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.out, c.expected(f.p)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.err, "");
  }
}

TEST(FlagsParse, ArgumentFilesStandInForTheirLines) {
  TempFile args("# rate limiting on\n--use_ratelimit\n--rate_limit_size=5\n");
  ServiceFlags f;
  const Outcome o = f.p.Evaluate({"@" + args.path(), "-c", "/a"});
  ASSERT_FALSE(o.exit_code) << o.err;
  EXPECT_TRUE(f.use);
  EXPECT_EQ(f.size, 5);
  EXPECT_EQ(f.config, "/a");

  // A value may come from the file; lines are not expanded again.
  TempFile value("/from/file\n");
  TempFile nested("@" + value.path() + "\n");
  ServiceFlags g;
  EXPECT_FALSE(g.p.Evaluate({"-c", "@" + value.path()}).exit_code);
  EXPECT_EQ(g.config, "/from/file");
  ServiceFlags h;
  EXPECT_EQ(h.p.Evaluate({"@" + nested.path()}).err, ErrorLine("unexpected @" + value.path()));

  // A file too large for a command line is refused rather than read into memory.
  TempFile huge(std::string((1 << 20) + 1, '\n'));
  ServiceFlags l;
  EXPECT_EQ(l.p.Evaluate({"@" + huge.path()}).err,
            ErrorLine("failed to open arguments file \"" + huge.path() + "\": file too large"));

  ServiceFlags m;
  const Outcome missing = m.p.Evaluate({"@/nonexistent/args.txt"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            ErrorLine("failed to open arguments file \"/nonexistent/args.txt\": No such file or "
                      "directory"));
}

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

TEST(FlagsCompletion, CandidatesForTheLastWord) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"--c"}, "--config\n"},
      {{"--"},
       "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n--rate_limit_size\n"
       "--use_ratelimit\n"},
      // Flags already given are not offered again (a repeat is an error).
      {{"--insecure", "-c/a", "--rate_limit_interval=1s", "--rate_limit_size", "5", "--"},
       "--help\n--scrape_uri\n--use_ratelimit\n"},
      {{"--no-i"}, "--no-insecure\n"},
      // A value is expected: nothing, so the shell completes file names.
      {{"--config", ""}, ""},
      {{"-c", "/et"}, ""},
      {{"--config=/et"}, ""},
      {{"--config", "=", "/et"}, ""},
      {{"--r"}, "--rate_limit_interval\n--rate_limit_size\n"},
      {{"--zzz"}, ""},
  };
  for (const auto& c : cases) {
    ServiceFlags f;
    EXPECT_EQ(f.p.CompletionCandidates(c.words), c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(FlagsDeclaration, ValuesAreZeroUntilTheParse) {
  Parser p("prog");
  const std::string& text = p.Flag("text", "t").Default("x").String();
  const int64_t& n = p.Flag("n", "n").Default("7").Int64();
  const bool& on = p.Flag("on", "o").Default("true").Bool();
  EXPECT_EQ(text, "");
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(on);
  EXPECT_FALSE(p.Evaluate({}).exit_code);
  EXPECT_EQ(text, "x");
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(on);
  EXPECT_FALSE(p.Evaluate({"--no-on"}).exit_code);
  EXPECT_FALSE(on);
}

TEST(FlagsDeclarationDeathTest, DuplicateNamesAreABrokenContract) {
  Parser p("prog");
  p.Flag("x", "x").Bool();
  EXPECT_DEATH(p.Flag("x", "again"), "declared twice");
  EXPECT_DEATH(p.Flag("help", "again"), "declared twice");
}

}  // namespace
}  // namespace sg::flags
