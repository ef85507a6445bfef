/*
 * Tests the log library: the bare-or-quoted rule of AppendQuoted, the plain, timestamped and
 * colour forms of TextFormatter, and the default logger as reached through the macros. Formatter
 * tests build Entry values by hand and choose the form through the descriptor given to
 * TextFormatter: a pipe for plain, a pseudo-terminal for colour. Default-logger tests go through a
 * fixture whose LogCapture collects what was written, and they rely on the logger being at level
 * info when each test begins.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "testing/log_capture.h"
#include "testing/redirect.h"

namespace sg::log {
namespace {

using sg::testutil::Redirect;

Entry MakeEntry(uint32_t level, std::string_view message) {
  Entry e;
  e.level = level;
  e.message = message;
  return e;
}

// A pipe's read end is handed in as the terminal descriptor, so the formatter's one-time terminal
// test picks the plain form.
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
  // An unknown level number prints as "unknown", and an empty message leaves out the msg key
  // altogether.
  EXPECT_EQ(Plain(MakeEntry(9, "")), "level=unknown\n");
  EXPECT_EQ(Plain(MakeEntry(kDebug, "bare")), "level=debug msg=bare\n");

  Entry withFields = MakeEntry(kInfo, "m");
  withFields.fields = {{"z", std::string("a b")}, {"a", int64_t{5}}, {"m", true}};
  // Fields follow msg in key order, because std::map sorts them, whatever order they were given
  // in.
  EXPECT_EQ(Plain(withFields), "level=info msg=m a=5 m=true z=\"a b\"\n");
}

TEST(TextFormatter, TimestampsComeFirstWhenOn) {
  // TZ is set to UTC so that the local-zone time gets a Z offset; this changes the zone for the
  // rest of the process.
  setenv("TZ", "UTC0", 1);
  tzset();
  Entry e = MakeEntry(kInfo, "m");
  e.time = std::chrono::system_clock::time_point(std::chrono::seconds(1714950489)) +
           std::chrono::milliseconds(250);
  // The expected text has no fraction, so the 250 ms are dropped in this form.
  EXPECT_EQ(Plain(e, true), "time=\"2024-05-05T23:08:09Z\" level=info msg=m\n");
}

TEST(TextFormatter, ColourFormOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  TextFormatter f(false, slave);
  const std::string longMessage(50, 'x');
  // In the colour form the message is padded to 44 characters, then a space and the line end
  // follow. "Use default config\n" loses its line end first, so it is 18 characters plus 26
  // spaces. A 50-character message gets no pad.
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
  void SetUp() override { Default().SetReportCaller(true); }
  testutil::LogCapture captured_{kInfo};
};

TEST_F(DefaultLogger, ReportsTheStatementThatLogged) {
  // This is the line of the next statement, which is where the macro's __LINE__ lands.
  int line = __LINE__ + 1;
  LOG_WARN("x={}", 5);
  // Caller reporting goes off before the second call, so the second captured line has no caller.
  Default().SetReportCaller(false);
  LOG_ERROR("no caller");
  const std::vector<testutil::LogCapture::Line> want{
      {kWarning, "x=5", fmt::format("{}:{}", __FILE__, line)}, {kError, "no caller"}};
  EXPECT_EQ(captured_.lines(), want);
  // The build hands the compiler absolute paths, so the caller names the file wholly.
  EXPECT_EQ(want[0].caller[0], '/');
}

TEST_F(DefaultLogger, SuppressedLinesBuildNothing) {
  int evaluated = 0;
  // The counter shows whether the macro arguments were evaluated at all.
  auto arg = [&] { return ++evaluated; };
  LOG_DEBUG("{}", arg());
  SG_LOG_VALUES(kDebug, arg());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(captured_.lines().empty());
  Default().SetLevel(kDebug);
  LOG_DEBUG("{}", arg());
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(captured_.lines().size(), 1u);
}

TEST_F(DefaultLogger, ValuesAreSpacedOnlyBetweenNonTexts) {
  // Trace: "took " then 3 with no space after a text, then " 4", then "s", then "true" with no
  // space after "s". Error counts as a non-text, so " boom" is spaced. Then "!" and "1.5" follow
  // unspaced.
  SG_LOG_VALUES(kInfo, "took ", 3, 4, "s", true, Error("boom"), std::string("!"), 1.5);
  const std::vector<testutil::LogCapture::Line> lines = captured_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "took 3 4strue boom!1.5");
}

TEST_F(DefaultLogger, RefusedLineIsReportedOnStderr) {
  captured_.FailWrites(Error("open /x/y: permission denied"));
  // Descriptor 2 is captured, and each refused line adds one report line there.
  Redirect err(2);
  LOG_INFO("lost");
  LOG_INFO("lost too");
  EXPECT_EQ(err.Text(),
            "Failed to write to log, open /x/y: permission denied\n"
            "Failed to write to log, open /x/y: permission denied\n");
  EXPECT_TRUE(captured_.lines().empty());
}

}  // namespace
}  // namespace sg::log
