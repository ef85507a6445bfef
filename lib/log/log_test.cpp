#include "log/log.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "testing/redirect.h"

namespace sg::log {
namespace {

using sg::testutil::Redirect;

// Keeps every line the logger hands over; refuses them when `refuse` is set.
class Capture final : public Output {
 public:
  explicit Capture(std::vector<std::string>* lines, std::optional<Error> refuse = std::nullopt)
      : lines_(lines), refuse_(std::move(refuse)) {}
  Status Write(std::string_view bytes) override {
    if (refuse_) return refuse_;
    lines_->emplace_back(bytes);
    return std::nullopt;
  }

 private:
  std::vector<std::string>* lines_;
  std::optional<Error> refuse_;
};

// Passes the message and caller through as "file:line message".
class CallerFormatter final : public Formatter {
 public:
  Status Format(const Entry& e, std::string& out) override {
    out += e.caller ? fmt::format("{}:{} ", e.caller->file, e.caller->line) : "- ";
    out += e.message;
    return std::nullopt;
  }
};

Entry MakeEntry(uint32_t level, std::string_view message) {
  Entry e;
  e.level = level;
  e.message = message;
  return e;
}

std::string Plain(const Entry& e, bool timestamps = false) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);  // a pipe is never a terminal
  TextFormatter f(timestamps, fds[0]);
  std::string out;
  EXPECT_EQ(f.Format(e, out), std::nullopt);
  ::close(fds[0]);
  ::close(fds[1]);
  return out;
}

TEST(Quote, BareOnlyForTheSafeCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"info", "info"},
      {"AZaz09-._/@^+", "AZaz09-._/@^+"},
      {"Use default config", "\"Use default config\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"line\n", R"("line\n")"},
      {"\t\r\a\b\f\v", R"("\t\r\a\b\f\v")"},
      {std::string_view("\x01\x1f\x7f\0", 4), R"("\x01\x1f\x7f\x00")"},
      {"héllo", "\"héllo\""},
  };
  for (const auto& [value, want] : cases) {
    std::string out = "k=";
    AppendQuoted(out, value);
    EXPECT_EQ(out, "k=" + std::string(want)) << value;
  }
}

TEST(TextFormatter, PlainFormIsLevelThenMessage) {
  EXPECT_EQ(Plain(MakeEntry(kInfo, "Use default config")),
            "level=info msg=\"Use default config\"\n");
  EXPECT_EQ(Plain(MakeEntry(kWarning, "Server shutdown timed out")),
            "level=warning msg=\"Server shutdown timed out\"\n");
  EXPECT_EQ(Plain(MakeEntry(kError, "ListenAndServe Error: x\n")),
            "level=error msg=\"ListenAndServe Error: x\\n\"\n");
  EXPECT_EQ(Plain(MakeEntry(9, "")), "level=unknown\n");
  EXPECT_EQ(Plain(MakeEntry(kDebug, "bare")), "level=debug msg=bare\n");

  Entry withFields = MakeEntry(kInfo, "m");
  withFields.fields = {{"z", std::string("a b")}, {"a", int64_t{5}}, {"m", true}};
  EXPECT_EQ(Plain(withFields), "level=info msg=m a=5 m=true z=\"a b\"\n");
}

TEST(TextFormatter, TimestampsComeFirstWhenOn) {
  setenv("TZ", "UTC0", 1);
  tzset();
  Entry e = MakeEntry(kInfo, "m");
  e.time = std::chrono::system_clock::time_point(std::chrono::seconds(1714950489)) +
           std::chrono::milliseconds(250);
  EXPECT_EQ(Plain(e, true), "time=\"2024-05-05T23:08:09Z\" level=info msg=m\n");
}

TEST(TextFormatter, ColourFormOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  TextFormatter f(false, slave);
  const std::string longMessage(50, 'x');
  const std::pair<Entry, std::string> cases[] = {
      {MakeEntry(kInfo, "Use default config\n"),
       "\x1b[36mINFO\x1b[0m Use default config" + std::string(26, ' ') + " \n"},
      {MakeEntry(kWarning, "w"), "\x1b[33mWARN\x1b[0m w" + std::string(43, ' ') + " \n"},
      {MakeEntry(kError, "e"), "\x1b[31mERRO\x1b[0m e" + std::string(43, ' ') + " \n"},
      {MakeEntry(kPanic, "p"), "\x1b[31mPANI\x1b[0m p" + std::string(43, ' ') + " \n"},
      {MakeEntry(kDebug, "d"), "\x1b[37mDEBU\x1b[0m d" + std::string(43, ' ') + " \n"},
      {MakeEntry(kTrace, "t"), "\x1b[37mTRAC\x1b[0m t" + std::string(43, ' ') + " \n"},
      {MakeEntry(12, "u"), "\x1b[36mUNKN\x1b[0m u" + std::string(43, ' ') + " \n"},
      {MakeEntry(kInfo, longMessage), "\x1b[36mINFO\x1b[0m " + longMessage + " \n"},
      // The pad counts characters, whatever their display width or byte length.
      {MakeEntry(kInfo, "\u65e5\u672c"),
       "\x1b[36mINFO\x1b[0m \u65e5\u672c" + std::string(42, ' ') + " \n"},
      {MakeEntry(kInfo, "\xff\xe6\x97"),
       "\x1b[36mINFO\x1b[0m \xff\xe6\x97" + std::string(41, ' ') + " \n"},
  };
  for (const auto& [entry, want] : cases) {
    std::string out;
    f.Format(entry, out);
    EXPECT_EQ(out, want);
  }
  ::close(master);
  ::close(slave);
}

class DefaultLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    Default().SetOutput(std::make_unique<Capture>(&lines_));
    Default().SetFormatter(std::make_unique<CallerFormatter>());
    Default().SetReportCaller(true);
    Default().SetLevel(kInfo);
  }
  void TearDown() override {
    Default().SetOutput(std::make_unique<StderrOutput>());
    Default().SetReportCaller(false);
  }
  std::vector<std::string> lines_;
};

TEST_F(DefaultLogger, ReportsTheStatementThatLogged) {
  int line = __LINE__ + 1;
  LOG_WARN("x={}", 5);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], fmt::format("{}:{} x=5", __FILE__, line));
  // The build hands the compiler absolute paths, so the caller names the file wholly.
  EXPECT_EQ(lines_[0][0], '/');

  Default().SetReportCaller(false);
  LOG_ERROR("no caller");
  EXPECT_EQ(lines_.back(), "- no caller");
}

TEST_F(DefaultLogger, SuppressedLinesBuildNothing) {
  int evaluated = 0;
  auto arg = [&] { return ++evaluated; };
  LOG_DEBUG("{}", arg());
  SG_LOG_VALUES(kDebug, arg());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(lines_.empty());
  Default().SetLevel(kDebug);
  LOG_DEBUG("{}", arg());
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(DefaultLogger, ValuesAreSpacedOnlyBetweenNonTexts) {
  SG_LOG_VALUES(kInfo, "took ", 3, 4, "s", true, Error("boom"), std::string("!"), 1.5);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].substr(lines_[0].find(' ') + 1), "took 3 4strue boom!1.5");
}

TEST_F(DefaultLogger, RefusedLineIsReportedOnStderr) {
  Default().SetOutput(std::make_unique<Capture>(&lines_, Error("open /x/y: permission denied")));
  Redirect err(2);
  LOG_INFO("lost");
  LOG_INFO("lost too");
  EXPECT_EQ(err.Text(),
            "Failed to write to log, open /x/y: permission denied\n"
            "Failed to write to log, open /x/y: permission denied\n");
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace sg::log
