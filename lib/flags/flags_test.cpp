#include "flags/flags.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "flags/service_flags_for_test.h"

namespace sg::flags {
namespace {

using std::chrono::seconds;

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
  std::string scrape_uri = "";
  bool insecure = false;
};

TEST(FlagsParse, ValuesReadFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    Values want;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::vector<Case> cases = {
      {{"--use_ratelimit"}, {.use = true}},
      {{"--no-use_ratelimit"}, {}},
      {{"--no-insecure"}, {}},
      {{"--insecure"}, {.insecure = true}},
      {{"-c/tmp/a.yaml"}, {.config = "/tmp/a.yaml"}},
      {{"-c", "/tmp/a.yaml"}, {.config = "/tmp/a.yaml"}},
      {{"--config", "/tmp/a.yaml"}, {.config = "/tmp/a.yaml"}},
      {{"--config=/tmp/a=b.yaml"}, {.config = "/tmp/a=b.yaml"}},
      {{"--config="}, {.config = ""}},
      {{"--config=-x"}, {.config = "-x"}},
      {{"-c-x"}, {.config = "-x"}},
      {{"-c", "-"}, {.config = "-"}},
      {{"-sfoo"}, {.scrape_uri = "foo"}},
      {{"-s", "http://a/b", "--insecure"}, {.scrape_uri = "http://a/b", .insecure = true}},
      // A switch letter lets the rest of the argument continue as a cluster.
      {{"--no-use_ratelimit", "-sx"}, {.scrape_uri = "x"}},
      {{"--rate_limit_interval=0"}, {.interval = seconds(0)}},
      {{"--rate_limit_interval", "1m30s"}, {.interval = seconds(90)}},
      {{"--rate_limit_interval=-2s"}, {.interval = seconds(-2)}},
      {{"--rate_limit_size=2.9"}, {.size = 2}},
      {{"--rate_limit_size=-2.9"}, {.size = -2}},
      {{"--rate_limit_size=1e3"}, {.size = 1000}},
      {{"--rate_limit_size=-1"}, {.size = -1}},
      {{"--rate_limit_size=0x1p4"}, {.size = 16}},
      {{"--rate_limit_size=1_000"}, {.size = 1000}},
      {{"--rate_limit_size=.5"}, {.size = 0}},
      {{"--rate_limit_size=1e-400"}, {.size = 0}},
      // Beyond the int64 range: saturated; NaN: 0.
      {{"--rate_limit_size=1e30"}, {.size = kMax}},
      {{"--rate_limit_size=-1e30"}, {.size = kMin}},
      {{"--rate_limit_size=+Inf"}, {.size = kMax}},
      {{"--rate_limit_size=NaN"}, {.size = 0}},
      {{"--"}, {}},
  };
  for (const auto& c : cases) {
    ServiceFlags f;
    const Outcome o = f.p.Evaluate(c.args);
    const std::string line = ::testing::PrintToString(c.args);
    ASSERT_FALSE(o.exit_code) << line << " " << o.err;
    EXPECT_EQ(f.config, c.want.config) << line;
    EXPECT_EQ(f.interval, c.want.interval) << line;
    EXPECT_EQ(f.size, c.want.size) << line;
    EXPECT_EQ(f.use, c.want.use) << line;
    EXPECT_EQ(f.scrape_uri, c.want.scrape_uri) << line;
    EXPECT_EQ(f.insecure, c.want.insecure) << line;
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
