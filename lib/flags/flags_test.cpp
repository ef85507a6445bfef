/*
 * Tests the parser end to end through the `ToolFlags` fixture, which owns a parser `p` named
 * "tool" and the variables its flags are bound to. Each case builds a fresh fixture, calls
 * `Evaluate`, and checks the returned `Outcome` (exit code, standard output, standard error)
 * together with the bound values. The cases cover the accepted spellings of each flag kind, the
 * exact error lines and the order in which errors rank, help against generators, argument files,
 * and how declaration behaves.
 */
#include "flags/flags.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "flags/tool_flags_for_test.h"

namespace sg::flags {
namespace {

using std::chrono::seconds;

// The error line that `Failure` builds for the fixture's program name "tool".
std::string ErrorLine(const std::string& message) {
  return "tool: error: " + message + ", try --help\n";
}

// A file in the test's temporary folder, removed at the end of the test.
class TempFile {
 public:
  // `mkstemp` creates the file under a unique name, replacing the XXXXXX in place. The descriptor
  // is closed because the content is then written through an `ofstream` opened by path.
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/flags_test_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    ::close(fd);
    std::ofstream(path_) << content;
  }
  // Removes the file when the test's scope ends.
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// With no arguments, every bound value equals its declared default and there is no exit code.
TEST(FlagsParse, NoArgumentsGiveTheDefaults) {
  ToolFlags f;
  const Outcome o = f.p.Evaluate({});
  EXPECT_FALSE(o.exit_code);
  EXPECT_EQ(f.file, "/etc/example-tool/settings-file.yaml");
  EXPECT_EQ(f.retry_wait, seconds(1));
  EXPECT_EQ(f.retries, 100);
  EXPECT_FALSE(f.dry_run);
  EXPECT_EQ(f.target, "");
  EXPECT_FALSE(f.verbose);
}

// The values after a parse; starts at the defaults.
struct Values {
  // The initialisers repeat the fixture's defaults, so each case names only the fields it changes,
  // using designated initializers.
  std::string file = "/etc/example-tool/settings-file.yaml";
  duration::Duration retry_wait = seconds(1);
  int64_t retries = 100;
  bool dry_run = false;
  std::string target = "";
  bool verbose = false;
};

TEST(FlagsParse, ValuesReadFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    Values want;
  };
  // Bounds for the cases where the value saturates.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Worked numbers: "2.9" and "-2.9" truncate toward zero to 2 and -2. "0x1p4" is 1×2⁴ = 16.
  // "1e-400" underflows to 0. "1_000" drops the underscore, giving 1000.
  const std::vector<Case> cases = {
      {{"--dry_run"}, {.dry_run = true}},
      {{"--no-dry_run"}, {}},
      {{"--no-verbose"}, {}},
      {{"--verbose"}, {.verbose = true}},
      {{"-f/tmp/a.yaml"}, {.file = "/tmp/a.yaml"}},
      {{"-f", "/tmp/a.yaml"}, {.file = "/tmp/a.yaml"}},
      {{"--file", "/tmp/a.yaml"}, {.file = "/tmp/a.yaml"}},
      {{"--file=/tmp/a=b.yaml"}, {.file = "/tmp/a=b.yaml"}},
      {{"--file="}, {.file = ""}},
      {{"--file=-x"}, {.file = "-x"}},
      {{"-f-x"}, {.file = "-x"}},
      {{"-f", "-"}, {.file = "-"}},
      {{"-tfoo"}, {.target = "foo"}},
      {{"-t", "http://a/b", "--verbose"}, {.target = "http://a/b", .verbose = true}},
      // A switch letter lets the rest of the argument continue as a cluster.
      {{"--no-dry_run", "-tx"}, {.target = "x"}},
      {{"--retry_wait=0"}, {.retry_wait = seconds(0)}},
      {{"--retry_wait", "1m30s"}, {.retry_wait = seconds(90)}},
      {{"--retry_wait=-2s"}, {.retry_wait = seconds(-2)}},
      {{"--retries=2.9"}, {.retries = 2}},
      {{"--retries=-2.9"}, {.retries = -2}},
      {{"--retries=1e3"}, {.retries = 1000}},
      {{"--retries=-1"}, {.retries = -1}},
      {{"--retries=0x1p4"}, {.retries = 16}},
      {{"--retries=1_000"}, {.retries = 1000}},
      {{"--retries=.5"}, {.retries = 0}},
      {{"--retries=1e-400"}, {.retries = 0}},
      // Beyond the int64 range: saturated; NaN: 0.
      {{"--retries=1e30"}, {.retries = kMax}},
      {{"--retries=-1e30"}, {.retries = kMin}},
      {{"--retries=+Inf"}, {.retries = kMax}},
      {{"--retries=NaN"}, {.retries = 0}},
      {{"--"}, {}},
  };
  // Each case gets its own fixture because `Evaluate` writes into the bound variables. `ASSERT`
  // stops at the first failing case, printing its arguments and the error text.
  for (const auto& c : cases) {
    ToolFlags f;
    const Outcome o = f.p.Evaluate(c.args);
    const std::string line = ::testing::PrintToString(c.args);
    ASSERT_FALSE(o.exit_code) << line << " " << o.err;
    EXPECT_EQ(f.file, c.want.file) << line;
    EXPECT_EQ(f.retry_wait, c.want.retry_wait) << line;
    EXPECT_EQ(f.retries, c.want.retries) << line;
    EXPECT_EQ(f.dry_run, c.want.dry_run) << line;
    EXPECT_EQ(f.target, c.want.target) << line;
    EXPECT_EQ(f.verbose, c.want.verbose) << line;
  }
}

TEST(FlagsParse, ErrorsEndTheProcessWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The last groups check ranking. With "--retries=abc" first, the repeated -f never reports,
  // because `ApplyGiven` stops at abc before reaching the second -f. A reading error such as "foo"
  // outranks both a conversion error and help.
  const std::vector<Case> cases = {
      {{"--port=80"}, "unknown long flag '--port'"},
      {{"--port"}, "unknown long flag '--port'"},
      {{"--no-file"}, "unknown long flag '--no-file'"},
      {{"--File=/a"}, "unknown long flag '--File'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-hx"}, "unknown short flag '-x'"},
      {{"-\xc3\xa9"}, "unknown short flag '-\xc3\xa9'"},
      {{"-f"}, "expected argument for flag '-f'"},
      {{"--file"}, "expected argument for flag '--file'"},
      {{"--file", "--verbose"}, "expected argument for flag '--file'"},
      {{"-f", "-x"}, "expected argument for flag '-f'"},
      {{"-f", "--"}, "expected argument for flag '-f'"},
      {{"foo"}, "unexpected foo"},
      {{"-"}, "unexpected -"},
      {{""}, "unexpected "},
      {{"--", "--help"}, "unexpected --help"},
      {{"--dry_run=true"}, "unexpected true"},
      {{"--no-dry_run=false"}, "unexpected false"},
      {{"--file=/a", "--file=/b"}, "flag 'file' cannot be repeated"},
      {{"-f/a", "--file", "/b"}, "flag 'file' cannot be repeated"},
      {{"--verbose", "--no-verbose"}, "flag 'verbose' cannot be repeated"},
      {{"--retry_wait=5"}, R"(time: missing unit in duration "5")"},
      {{"--retry_wait=7d"}, R"(time: unknown unit "d" in duration "7d")"},
      {{"--retry_wait=x"}, R"(time: invalid duration "x")"},
      {{"--retries=abc"}, R"(strconv.ParseFloat: parsing "abc": invalid syntax)"},
      {{"--retries="}, R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {{"--retries=1e400"}, R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
      {{"--retries=0x10"}, R"(strconv.ParseFloat: parsing "0x10": invalid syntax)"},
      {{"--retries=1__0"}, R"(strconv.ParseFloat: parsing "1__0": invalid syntax)"},
      {{"--retries=_1"}, R"(strconv.ParseFloat: parsing "_1": invalid syntax)"},
      {{"--retries=1e"}, R"(strconv.ParseFloat: parsing "1e": invalid syntax)"},
      {{"--retries= 1"}, R"(strconv.ParseFloat: parsing " 1": invalid syntax)"},
      {{"--retries=-nan"}, R"(strconv.ParseFloat: parsing "-nan": invalid syntax)"},
      // Conversions run in command-line order and stop at the first failure.
      {{"--retries=abc", "--retry_wait=5"}, R"(strconv.ParseFloat: parsing "abc": invalid syntax)"},
      {{"--retry_wait=5", "--retries=abc"}, R"(time: missing unit in duration "5")"},
      {{"--retries=abc", "-f/a", "-f/b"}, R"(strconv.ParseFloat: parsing "abc": invalid syntax)"},
      // A reading error wins over a conversion error and over help.
      {{"--retries=abc", "foo"}, "unexpected foo"},
      {{"--help", "foo"}, "unexpected foo"},
      {{"-h", "--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus", "--help"}, "unknown long flag '--bogus'"},
      {{"--bogus", "--help-man"}, "unknown long flag '--bogus'"},
  };
  for (const auto& c : cases) {
    ToolFlags f;
    const Outcome o = f.p.Evaluate(c.args);
    const std::string line = ::testing::PrintToString(c.args);
    EXPECT_EQ(o.exit_code, 1) << line;
    EXPECT_EQ(o.err, ErrorLine(c.message)) << line;
    EXPECT_EQ(o.out, "") << line;
  }
}

// In "-hf /a --file=/b", -h clusters with -f taking "/a", and the repeated file is a conversion
// error that help suppresses. Help goes to standard error with status 0.
TEST(FlagsParse, HelpWinsOverConversionErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"},
                                             {"--help"},
                                             {"--retries=abc", "--help"},
                                             {"-hf", "/a", "--file=/b"},
                                             {"--retry_wait=5", "-h"}}) {
    ToolFlags f;
    const Outcome o = f.p.Evaluate(args);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.err, f.p.HelpText(false));
    EXPECT_EQ(o.out, "");
  }
}

// The zsh case shows that a generator also beats --help. Every generator writes only to standard
// output with status 0.
TEST(FlagsParse, GeneratorsWriteToStandardOutputEvenWithErrorsPending) {
  struct Case {
    std::vector<std::string> args;
    std::string (*expected)(const Parser&);
  };
  const std::vector<Case> cases = {
      {{"--help-long"}, [](const Parser& p) { return p.HelpText(true); }},
      {{"--help-man", "--bogus"}, [](const Parser& p) { return p.ManPage(); }},
      {{"--retries=abc", "--completion-script-bash"},
       [](const Parser& p) { return p.BashCompletionScript(); }},
      {{"--completion-script-zsh", "--help"},
       [](const Parser& p) { return p.ZshCompletionScript(); }},
      {{"--completion-bash", "--verbose", "--no"},
       [](const Parser&) { return std::string("--no-dry_run\n"); }},
  };
  for (const auto& c : cases) {
    ToolFlags f;
    const Outcome o = f.p.Evaluate(c.args);
    EXPECT_EQ(o.exit_code, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.out, c.expected(f.p)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.err, "");
  }
}

TEST(FlagsParse, ArgumentFilesStandInForTheirLines) {
  // Lines starting with "#" are skipped, and every other line stands for one argument.
  TempFile args("# a dry run\n--dry_run\n--retries=5\n");
  ToolFlags f;
  const Outcome o = f.p.Evaluate({"@" + args.path(), "-f", "/a"});
  ASSERT_FALSE(o.exit_code) << o.err;
  EXPECT_TRUE(f.dry_run);
  EXPECT_EQ(f.retries, 5);
  EXPECT_EQ(f.file, "/a");

  // A value may come from the file; lines are not expanded again.
  TempFile value("/from/file\n");
  TempFile nested("@" + value.path() + "\n");
  ToolFlags g;
  // An argument file may supply a flag's value: "-f @path" takes the file's line as the value.
  EXPECT_FALSE(g.p.Evaluate({"-f", "@" + value.path()}).exit_code);
  EXPECT_EQ(g.file, "/from/file");
  ToolFlags h;
  // A line that itself starts with "@" is not expanded again, so it is read as a stray argument.
  EXPECT_EQ(h.p.Evaluate({"@" + nested.path()}).err, ErrorLine("unexpected @" + value.path()));

  // A file too large for a command line is refused rather than read into memory.
  TempFile huge(std::string((1 << 20) + 1, '\n'));
  ToolFlags l;
  EXPECT_EQ(l.p.Evaluate({"@" + huge.path()}).err,
            ErrorLine("failed to open arguments file \"" + huge.path() + "\": file too large"));

  ToolFlags m;
  // The message ends with the system's error text for the failed open.
  const Outcome missing = m.p.Evaluate({"@/nonexistent/args.txt"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            ErrorLine("failed to open arguments file \"/nonexistent/args.txt\": No such file or "
                      "directory"));
}

// The references returned by the declarations read zero until `Evaluate` applies the defaults. The
// second evaluation resets and sets the switch false with "--no-on".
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

// A repeated user flag and a repeated built-in name ("help") both abort with "declared twice".
TEST(FlagsDeclarationDeathTest, DuplicateNamesAreABrokenContract) {
  Parser p("prog");
  p.Flag("x", "x").Bool();
  EXPECT_DEATH(p.Flag("x", "again"), "declared twice");
  EXPECT_DEATH(p.Flag("help", "again"), "declared twice");
}

}  // namespace
}  // namespace sg::flags
