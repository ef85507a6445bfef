/*
 * Tests parseNtpqOutput, the two field parsers and LineLogger against fixed inputs. Parse runs the
 * parser with a clock fixed just before kNow + 1 and a CapturedLog, so drift values and logged
 * lines come out exact. Most parser tests are case tables run under SCOPED_TRACE, checked through
 * the table's keys and the captured messages. The field-parser tests compare against literal
 * values or strtod. The logger tests read the raw output, one of them through a pipe fed by four
 * threads at once.
 */
#include "metrics/ntp_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "metrics/ntp_logger.h"
#include "metrics/ntp_testing.h"

namespace sg::metrics {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr int64_t kNow = 1'700'000'000;

// The 999 ms only show that the parser truncates to whole seconds: a reference timestamp of 64
// must give a drift of exactly kNow - 64.
std::chrono::system_clock::time_point FixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(kNow) +
                                               std::chrono::milliseconds(999));
}

using testutil::CapturedLog;

// A failed parse is recorded as a test failure, and an empty table is returned so that the
// caller's own checks still run.
PeerTable Parse(std::string_view text, CapturedLog& log) {
  auto result = parseNtpqOutput(text, log.logger(), FixedNow);
  EXPECT_TRUE(result.ok()) << result.error().message();
  return result.ok() ? *result : PeerTable{};
}

// Keys come in table order, so callers compare them unordered except where only one key is
// expected.
std::vector<std::string> Keys(const PeerTable& table) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : table) keys.push_back(k);
  return keys;
}

TEST(ParseNtpqOutput, WorkedExample) {
  CapturedLog log;
  // Field 0 is the key, field 1 is not "reject" so the peer is reachable, field 2 gives stratum 2,
  // field 5 gives reference 64, and fields 7, 8 and 9 give RTT, root delay and root dispersion;
  // the x fields are never read.
  PeerTable table = Parse("*10.0.0.1 192.0.2.7 2 x x 64 x 0.512 -0.034 0.021\n", log);
  NtpStats want;
  want.Stratum = 2;
  want.Reachable = true;
  want.ReferenceTimestamp = 64;
  want.RTTSeconds = 0.512;
  want.RootDelaySeconds = -0.034;
  want.RootDispersionSeconds = 0.021;
  want.PrecisionSeconds = 0.021;
  want.DriftSeconds = static_cast<double>(kNow) - 64;  // fraction of the second dropped
  ASSERT_EQ(table.count("*10.0.0.1"), 1u);
  EXPECT_EQ(table.at("*10.0.0.1"), want);
  EXPECT_THAT(log.Messages(), IsEmpty());
}

TEST(ParseNtpqOutput, WhichLinesAreTaken) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> keys;
    std::vector<std::string> logged;
  };
  // Supplies fields 1 to 9 behind a leading blank, so any name with a dot placed before it makes a
  // line of exactly ten fields.
  const std::string row = " b 2 u 1 64 377 0.5 0.1 0.2";
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"real header and rule",
       "     remote           refid      st t when poll reach   delay   offset  jitter\n"
       "==============================================================================\n",
       {},
       {}},
      {"remote at the start is skipped even with a dot", "remote.x" + row + "\n", {}, {}},
      {"remote after a blank is not", " remote.x" + row + "\n", {"remote.x"}, {}},
      {"no dot skipped silently", "a b c d e f g h i j k l\n", {}, {}},
      {"nine fields logged",
       "a.b 1 2 3 4 5 6 7 8\n",
       {},
       {"Invalid line format: a.b 1 2 3 4 5 6 7 8"}},
      {"ten fields", "a.b 1 2 3 4 5 6 7 8 9\n", {"a.b"}, {}},
      {"twelve fields", "a.b 1 2 3 4 5 6 7 8 9 10 11", {"a.b"}, {}},
      {"last line without line feed", "x.y" + row, {"x.y"}, {}},
      {"marks stay in the key", "*a.b" + row + "\n+c.d" + row + "\n", {"*a.b", "+c.d"}, {}},
      {"logged line has no CR", "a.b 1 2\r\n", {}, {"Invalid line format: a.b 1 2"}},
      {"leading and trailing blanks", "\t a.b" + row + " \t\n", {"a.b"}, {}},
      {"invalid bytes in the name become U+FFFD, one per run",
       "*a\xff\xfe.b\x80" + row + "\n",
       {"*a\xEF\xBF\xBD.b\xEF\xBF\xBD"},
       {}},
      {"names alike once mended are one peer",
       "a\xff.b" + row + "\na\xc3.b" + row + "\na\xEF\xBF\xBD.b" + row + "\n",
       {"a\xEF\xBF\xBD.b"},
       {}},
  };
  // Each case gets a fresh log, so messages from one case cannot show up in another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    PeerTable table = Parse(c.text, log);
    EXPECT_THAT(Keys(table), ::testing::UnorderedElementsAreArray(c.keys));
    EXPECT_EQ(log.Messages(), c.logged);
  }
}

TEST(ParseNtpqOutput, FieldValues) {
  CapturedLog log;
  // Line one has "-" for RTT, giving 0, and "1e400", giving infinity; "REJECT" on line two differs
  // in case from "reject" and so counts as reachable, its "-" stratum gives 0, "nan" gives NaN and
  // "x" gives 0; the two dup.a lines share a key and the later one wins.
  PeerTable table = Parse(
      "LOCAL(0)  reject 10 l 1 7 1 - 0.0 1e400\r\n"
      "*LOCAL(0) REJECT - l 1 8 1 0.25 nan x\n"
      "dup.a     x 1 u 1 1 1 1 1 1\n"
      "dup.a     y 3 u 1 2 1 2 2 2\n",
      log);
  ASSERT_THAT(Keys(table), UnorderedElementsAre("LOCAL(0)", "*LOCAL(0)", "dup.a"));
  const NtpStats& local = table.at("LOCAL(0)");
  EXPECT_TRUE(local.Loopback);
  EXPECT_FALSE(local.Reachable);
  EXPECT_EQ(local.Stratum, 10);
  EXPECT_EQ(local.RTTSeconds, 0);  // "-"
  EXPECT_EQ(local.RootDispersionSeconds, std::numeric_limits<double>::infinity());
  EXPECT_EQ(local.PrecisionSeconds, local.RootDispersionSeconds);
  const NtpStats& marked = table.at("*LOCAL(0)");
  EXPECT_FALSE(marked.Loopback);
  EXPECT_TRUE(marked.Reachable);
  EXPECT_EQ(marked.Stratum, 0);  // "-"
  EXPECT_TRUE(std::isnan(marked.RootDelaySeconds));
  EXPECT_EQ(marked.RootDispersionSeconds, 0);
  EXPECT_EQ(marked.DriftSeconds, static_cast<double>(kNow - 8));
  const NtpStats& dup = table.at("dup.a");
  EXPECT_EQ(dup.Stratum, 3);
  EXPECT_EQ(dup.ReferenceTimestamp, 2);
  // The parser sets Leap to 0 and never assigns RootDistanceSeconds, so every row must show 0 in
  // both.
  for (const auto& [key, s] : table) {
    EXPECT_EQ(s.RootDistanceSeconds, 0) << key;
    EXPECT_EQ(s.Leap, 0) << key;
  }
}

TEST(ParseNtpqOutput, CrLfGivesTheSameRecords) {
  const std::string lf = "*a.b c 1 u 1 5 1 0.1 0.2 0.3\n+d.e f 2 u 1 6 1 0.4 0.5 0.6\n";
  std::string crlf;
  // Replaces each LF with CR LF, so the only difference between the inputs is a CR before each
  // line end.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  CapturedLog log;
  EXPECT_EQ(Parse(lf, log), Parse(crlf, log));
}

TEST(ParseNtpqOutput, SplitsAtUnicodeSpacesOnly) {
  // Ten fields separated by the Unicode spaces in turn; U+200B and a bare lead byte (mended in the
  // key) do not split.
  const char* spaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
                          "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                          "\xE2\x81\x9F", "\xE3\x80\x80"};
  // The key holds U+200B and ends in a lone lead byte that the first separator does not complete;
  // the loop then puts separator i - 1 before the digit i, so field i holds i, and the last
  // separator trails the line.
  std::string line = "p\xE2\x80\x8Bq.\xE2";
  for (int i = 1; i < 10; ++i) line += spaces[i - 1] + std::to_string(i);
  line += spaces[9];
  CapturedLog log;
  PeerTable table = Parse(line + "\n", log);
  ASSERT_THAT(Keys(table), ElementsAre("p\xE2\x80\x8Bq.\xEF\xBF\xBD"));
  EXPECT_EQ(table.begin()->second.Stratum, 2);
  // Field 2 holds "2" and field 9 holds "9", so these values prove that every separator split the
  // line in its place.
  EXPECT_EQ(table.begin()->second.RootDispersionSeconds, 9);
}

TEST(ParseNtpqOutput, AnyRunOfAsciiBlanksSplitsAndNothingElseDoes) {
  // Runs of each length up to past a word of eight bytes, of each ASCII blank and mixed, give
  // the fields of the same line with one space between; control bytes belong to their field.
  const std::vector<std::string> fields = {
      "*peer\x01x.y", "\x1f.GPS.", "2", "u", "12", "64", "377", "0.5120", "-0.0340", "0.0210\x7f"};
  // The run goes only between fields, and the call at the end of the loop adds it again at both
  // ends of the line.
  auto join = [&fields](const std::string& run) {
    std::string line;
    for (const std::string& f : fields) line += (line.empty() ? "" : run) + f;
    return line;
  };
  CapturedLog log;
  // Single spaces give the reference table; the control bytes \x01, \x1f and \x7f must stay inside
  // their fields.
  const PeerTable want = Parse(join(" ") + "\n", log);
  ASSERT_THAT(Keys(want), ElementsAre("*peer\x01x.y"));
  // "-0.0340" has six digits and goes the short path, which gives the same double as the literal
  // -0.034.
  EXPECT_EQ(want.begin()->second.RootDelaySeconds, -0.034);
  for (const char* blank : {" ", "\t", "\v", "\f", "\r", " \t", "\t \v\f "}) {
    for (size_t n = 1; n <= 19; ++n) {
      // Whole blanks are appended, so a run rounds up to a multiple of the blank's length: with "
      // \t" and n = 3 the run is 4 bytes.
      std::string run;
      while (run.size() < n) run += blank;
      SCOPED_TRACE(::testing::PrintToString(run));
      // Runs at both ends of the line also show that leading and trailing blanks add no empty
      // fields.
      EXPECT_EQ(Parse(run + join(run) + run + "\n", log), want);
    }
  }
  // The log is shared by every variant above, so an empty log means no variant was rejected as too
  // short.
  EXPECT_THAT(log.Messages(), IsEmpty());
}

// The cases place the limit between 65535 and 65536 bytes before the line feed, with a CR counted
// as part of the line, for both a terminated last line and one without a line feed.
TEST(ParseNtpqOutput, LineLengthLimit) {
  const std::string valid = "a.b c 1 u 1 5 1 0.1 0.2 0.3\n";
  auto longLine = [](size_t bytes) {
    std::string l = "z.z c 1 u 1 5 1 0.1 0.2 0.3";
    // Pads with spaces, which add no fields, so a line that passes still yields the key "z.z".
    l.resize(bytes, ' ');
    return l;
  };
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"65535 bytes then LF", valid + longLine(65535) + "\n", true},
      {"65536 bytes then LF", valid + longLine(65536) + "\n", false},
      {"65534 bytes then CR LF", valid + longLine(65534) + "\r\n", true},
      {"65535 bytes then CR LF", valid + longLine(65535) + "\r\n", false},
      {"last line of 65535 bytes", valid + longLine(65535), true},
      {"last line of 65536 bytes", valid + longLine(65536), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    auto result = parseNtpqOutput(c.text, log.logger(), FixedNow);
    // ASSERT stops the case on a mismatch, so the result is never read in the wrong state below.
    ASSERT_EQ(result.ok(), c.ok);
    if (c.ok) {
      // The valid line before the long one must still give "a.b", so one long line within the
      // limit costs no rows.
      EXPECT_THAT(Keys(*result), UnorderedElementsAre("a.b", "z.z"));
    } else {
      EXPECT_THAT(result.error().message(), ::testing::StartsWith("error scanning ntpq output: "));
      EXPECT_THAT(result.error().message(), ::testing::EndsWith("token too long"));
    }
  }
}

TEST(ParseIntField, DecimalWithSignOnly) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // 9223372036854775808 is 2^63, one past the maximum, so it clamps to kMax, while -2^63 is
  // exactly kMin; any sign without digits and any non-digit byte give 0.
  const std::pair<const char*, int64_t> cases[] = {
      {"2", 2},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"-", 0},
      {"", 0},
      {"1.5", 0},
      {"0x10", 0},
      {"1_000", 0},
      {"16a", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"-99999999999999999999999", kMin},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseIntField(text), want) << text;
}

TEST(ParseFloatField, UsualFormsAndWords) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // "-nan" gives 0 because only unsigned nan is accepted, "infin" is neither word, and "1e-400" is
  // too small for a double and comes out 0.
  const std::pair<const char*, double> cases[] = {
      {"0.512", 0.512},  {"-0.034", -0.034}, {"+1e3", 1000},  {".5", 0.5},         {"5.", 5},
      {"1E-2", 0.01},    {"inf", kInf},      {"-Inf", -kInf}, {"+INFINITY", kInf}, {"1e400", kInf},
      {"-1e400", -kInf}, {"1e-400", 0},      {"-nan", 0},     {"infin", 0},        {"-", 0},
      {".", 0},          {"1e", 0},          {"0x1p3", 0},    {"1,5", 0},          {"12abc", 0},
      {"", 0},           {"1_0", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseFloatField(text), want) << text;
  // NaN never compares equal, so it is checked with isnan instead of through the table.
  EXPECT_TRUE(std::isnan(ParseFloatField("NaN")));
  EXPECT_TRUE(std::isnan(ParseFloatField("nan")));
}

TEST(ParseFloatField, PlainDecimalsReadAsTheNearestDouble) {
  // Every split of up to 18 digits at every place, each side of the 15 digits that the short
  // path takes, against the C library's reading.
  const std::string digits = "987654321098765432";
  // For each length n the point goes before, between and after the digits: n = 3 gives ".987",
  // "9.87", "98.7" and "987.", each also with "-" and "+" in front.
  for (size_t n = 1; n <= digits.size(); ++n) {
    for (size_t point = 0; point <= n; ++point) {
      std::string text = digits.substr(0, n);
      text.insert(point, ".");
      for (const char* sign : {"", "-", "+"}) {
        const std::string s = sign + text;
        EXPECT_EQ(ParseFloatField(s), std::strtod(s.c_str(), nullptr)) << s;
      }
    }
  }
  // The short path turns "-0.000" into 0.0 and then negates it, so the result must keep its sign
  // bit.
  EXPECT_TRUE(std::signbit(ParseFloatField("-0.000")));
  // The second point ends the short path before the end of the text, and the long path rejects the
  // text, so the result is 0.
  EXPECT_EQ(ParseFloatField("1..2"), 0);
  // The short path strips only the "+", then stops at "-"; the long path leaves "-1", which is not
  // a decimal float.
  EXPECT_EQ(ParseFloatField("+-1"), 0);
}

TEST(LineLogger, PrefixLocalTimeAndOneLineFeed) {
  CapturedLog log;
  log.logger().Print("Scrape attempt 1 failed: x");
  log.logger().Print("ends in a line feed\n");
  std::regex line(R"(ntp_collector: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n)");
  std::string raw = log.Raw();
  std::vector<std::string> messages;
  for (auto it = std::sregex_iterator(raw.begin(), raw.end(), line); it != std::sregex_iterator();
       ++it) {
    messages.push_back((*it)[1]);
  }
  EXPECT_THAT(messages, ElementsAre("Scrape attempt 1 failed: x", "ends in a line feed"));
  // Each line carries a 15-byte prefix and a 20-byte stamp, 35 in all; the messages add 26 + 1 and
  // 19 + 1, since the second already ends in a line feed and gets no second one.
  EXPECT_EQ(raw.size(), 2 * 35 + 26 + 1 + 19 + 1);
}

TEST(LineLogger, LinesOfConcurrentCallersNeverMix) {
  // Lines longer than a pipe's atomic write size, so the kernel may take them in pieces.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string all;
  // The reader drains the pipe while the writers run, so a full pipe cannot block them forever.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  });
  {
    // The prefix "p: " and the 20-byte stamp make the 23 bytes that are skipped before each
    // message below.
    LineLogger logger(fds[1], "p: ");
    std::vector<std::thread> writers;
    // Four threads, 'a' to 'd', write 50 lines each, 200 in all.
    for (char c = 'a'; c < 'e'; ++c) {
      writers.emplace_back([&logger, c] {
        for (int i = 0; i < 50; ++i) logger.Print(std::string(20000, c));
      });
    }
    // The logger goes out of scope before the write end is closed, and the close is what ends the
    // reader's loop with end of file.
    for (auto& t : writers) t.join();
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  size_t lines = 0;
  for (size_t pos = 0; pos < all.size(); ++lines) {
    size_t lf = all.find('\n', pos);
    ASSERT_NE(lf, std::string::npos);
    std::string msg = all.substr(pos + 23, lf - pos - 23);
    // Every message must be 20000 bytes of one letter, so a piece of another thread's line inside
    // it fails the test.
    ASSERT_EQ(msg, std::string(20000, msg[0]));
    pos = lf + 1;
  }
  EXPECT_EQ(lines, 200u);
}

}  // namespace
}  // namespace sg::metrics
