/*
 * Drives ReadReport with chronyc output recorded from a real chronyd pair, read by Fixture, and
 * with outputs built by joining the one-line samples kTracking, kSource and kStats. Success cases
 * check every parsed value against its text. Failure cases compare the whole error message, so a
 * change to any wording or line-number prefix breaks them. Doubles are compared exactly, which
 * holds only when the parser yields the same double the compiler makes from the same literal.
 */
#include "chrony/report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/quote.h"

namespace sg::chrony {
namespace {

// Reads in binary so that CRLF endings reach ReadReport unchanged. A missing file fails the test
// but still returns an empty string, which ReadReport turns into "no output".
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(SG_CHRONY_TESTDATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Fourteen fields ending in '\n' give the tracking shape; kSource has ten fields and kStats eight,
// and Join concatenates them into one output.
constexpr std::string_view kTracking =
    "7F000001,127.0.0.1,4,1797512686.907809068,-0.000001516,0.000000646,0.000004006,-0.691,"
    "0.021,2.397,0.000007606,0.000002668,1.0,Normal\n";
constexpr std::string_view kSource =
    "^,*,127.0.0.1,3,0,377,0,0.000000544,0.000001190,0.000003862\n";
constexpr std::string_view kStats = "127.0.0.1,8,5,5,0.021,2.175,0.000000000,0.000001633\n";

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

// What the real chronyc printed for the client of a chronyd pair once it followed its server,
// with a second server that never answered.
TEST(ReadReport, RealClientSynchronised) {
  const auto r = ReadReport(Fixture("synchronised.csv"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->tracking.has_value()) << r->trackingError->message();
  const Tracking& t = *r->tracking;
  EXPECT_EQ(t.refId, 0x7F000001u);
  EXPECT_EQ(t.refName, "127.0.0.1");
  EXPECT_EQ(t.stratum, 4);
  EXPECT_EQ(t.refTime, 1797512686.907809068);
  EXPECT_EQ(t.systemTime, -0.000001516);
  EXPECT_EQ(t.lastOffset, 0.000000646);
  EXPECT_EQ(t.rmsOffset, 0.000004006);
  EXPECT_EQ(t.frequencyPpm, -0.691);
  EXPECT_EQ(t.residualFrequencyPpm, 0.021);
  EXPECT_EQ(t.skewPpm, 2.397);
  EXPECT_EQ(t.rootDelay, 0.000007606);
  EXPECT_EQ(t.rootDispersion, 0.000002668);
  EXPECT_EQ(t.updateInterval, 1.0);
  EXPECT_EQ(t.leap, Leap::kNormal);

  ASSERT_EQ(r->sources.size(), 2u);
  const Source& live = r->sources[0];
  EXPECT_EQ(live.mode, Mode::kServer);
  EXPECT_EQ(live.state, State::kSelected);
  EXPECT_EQ(live.name, "127.0.0.1");
  EXPECT_EQ(live.stratum, 3);
  EXPECT_EQ(live.poll, 0);
  // 0377 is all eight reach bits set, read from the octal text "377".
  EXPECT_EQ(live.reach, 0377);
  EXPECT_EQ(live.lastRx, 0u);
  EXPECT_EQ(live.adjustedOffset, 0.000000544);
  EXPECT_EQ(live.measuredOffset, 0.000001190);
  EXPECT_EQ(live.error, 0.000003862);
  const Source& silent = r->sources[1];
  EXPECT_EQ(silent.name, "127.0.0.2");
  EXPECT_EQ(silent.state, State::kUnusable);
  // ReadSource leaves lastRx empty only for kNeverHeard, so the silent server's LastRx field
  // carried that value.
  EXPECT_EQ(silent.reach, 0);
  EXPECT_FALSE(silent.lastRx.has_value());

  ASSERT_EQ(r->sourceStats.size(), 2u);
  EXPECT_EQ(r->sourceStats[0].name, "127.0.0.1");
  EXPECT_EQ(r->sourceStats[0].samples, 8u);
  EXPECT_EQ(r->sourceStats[0].stdDev, 0.000001633);
  EXPECT_EQ(r->sourceStats[1].name, "127.0.0.2");
  EXPECT_EQ(r->sourceStats[1].frequencySkewPpm, 2000.0);
  EXPECT_EQ(r->sourceStats[1].stdDev, 4.0);
  EXPECT_TRUE(r->rejected.empty());
}

// The other states the real pair went through.
TEST(ReadReport, RealPairInEveryState) {
  const struct {
    std::string file;
    uint32_t refId;
    Leap leap;
    size_t sources;
    std::string states;
  } cases[] = {
      // Just started: nothing heard yet, not synchronised.
      {"starting.csv", 0, Leap::kNotSynchronised, 2, "??"},
      // The server stopped: reach ran down to 0, the source left the selection.
      {"server_stopped.csv", 0x7F000001, Leap::kNormal, 2, "??"},
      // The server itself, in local mode: no source at all.
      {"local.csv", 0x7F7F0101, Leap::kNormal, 0, ""},
  };
  for (const auto& c : cases) {
    const auto r = ReadReport(Fixture(c.file));
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.error().message();
    ASSERT_TRUE(r->tracking.has_value()) << c.file;
    EXPECT_EQ(r->tracking->refId, c.refId) << c.file;
    EXPECT_EQ(r->tracking->leap, c.leap) << c.file;
    ASSERT_EQ(r->sources.size(), c.sources) << c.file;
    EXPECT_EQ(r->sourceStats.size(), c.sources) << c.file;
    std::string states;
    // The cast gives the letter back because State's values are the S letters themselves.
    for (const auto& s : r->sources) states += static_cast<char>(s.state);
    EXPECT_EQ(states, c.states) << c.file;
    EXPECT_TRUE(r->rejected.empty()) << c.file;
  }
  const auto stopped = ReadReport(Fixture("server_stopped.csv"));
  ASSERT_TRUE(stopped.ok());
  // Reach is 0 but lastRx is 9 seconds: the source had been heard before it fell silent, so its
  // LastRx was not the never-heard value.
  EXPECT_EQ(stopped->sources[0].reach, 0);
  EXPECT_EQ(stopped->sources[0].lastRx, 9u);
  const auto local = ReadReport(Fixture("local.csv"));
  ASSERT_TRUE(local.ok());
  // The local server's tracking line has an empty reference name, and ReadReport still accepts it.
  EXPECT_EQ(local->tracking->refName, "");
}

TEST(ReadReport, FailedRuns) {
  const struct {
    std::string output;
    std::string error;
  } cases[] = {
      // What the real chronyc printed with no chronyd behind its port.
      {Fixture("cannot_talk.txt"), R"(line 1: unexpected text "506 Cannot talk to daemon")"},
      {"", "no output"},
      {"\n", R"(line 1: unexpected text "")"},
      {Join({kTracking, "501 Not authorised\n"}),
       R"(line 2: unexpected text "501 Not authorised")"},
      {Join({kTracking, kSource, "\n", kStats}), R"(line 3: unexpected text "")"},
      // A field missing or one too many: no table of that shape.
      {Join({kTracking, "^,*,127.0.0.1,3,0,377,0,0.0,0.0\n"}),
       R"(line 2: unexpected text "^,*,127.0.0.1,3,0,377,0,0.0,0.0")"},
      {Join({kTracking, "^,*,127.0.0.1,3,0,377,0,0.0,0.0,0.0,0.0\n"}),
       R"(line 2: unexpected text "^,*,127.0.0.1,3,0,377,0,0.0,0.0,0.0,0.0")"},
      // A fourth table, or the tables out of order.
      {Join({kTracking, kSource, kStats, kTracking}),
       "line 4: a tracking line after the first line"},
      {Join({kTracking, kSource, kStats, kSource}),
       "line 4: a sources line after the sourcestats table"},
      {Join({kTracking, kSource, kStats, "7F000001,127.0.0.1,0.5\n"}),
       R"(line 4: unexpected text "7F000001,127.0.0.1,0.5")"},
      // No sources table and no readable tracking line.
      {"7F000001,127.0.0.1,4,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0,Leaping\n",
       R"(no sources table; line 1: tracking: LeapStatus: "Leaping" is not a leap status)"},
      {Join({"7F000001,127.0.0.1,4,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0\n"}),
       R"(line 1: unexpected text "7F000001,127.0.0.1,4,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0")"},
      // Sources lines, none readable.
      {Join({kTracking, "^,*,a,2,6,400,1,0.0,0.0,0.0\n", "^,!,b,2,6,377,1,0.0,0.0,0.0\n"}),
       R"(no readable sources line; line 2: sources: Reach: "400" is out of range)"},
      {std::string(200, 'x'), "line 1: unexpected text \"" + std::string(120, 'x') + "\"..."},
  };
  for (const auto& c : cases) {
    const auto r = ReadReport(c.output);
    ASSERT_FALSE(r.ok()) << Quote(c.output);
    EXPECT_EQ(r.error().message(), c.error) << Quote(c.output);
  }
}

TEST(ReadReport, UnreadableTrackingLeavesTheSources) {
  const struct {
    std::string first;
    std::string error;
  } cases[] = {
      {"7F000001,127.0.0.1,4,0.0,0.0,nan,0.0,0.0,0.0,0.0,0.0,0.0,1.0,Normal\n",
       R"(line 1: tracking: LastOffset: "nan" is not a decimal number)"},
      {"7F00001,127.0.0.1,4,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0,Normal\n",
       R"(line 1: tracking: RefID: "7F00001" is not eight hexadecimal digits)"},
      {"7F000001,127.0.0.1,4,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0,normal\n",
       R"(line 1: tracking: LeapStatus: "normal" is not a leap status)"},
      {"7F000001,127.0.0.1,4,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0\n",
       "line 1: tracking: 13 fields, the tracking line has 14"},
      {"7F000001,127.0.0.1,4,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0,Normal,x\n",
       "line 1: tracking: 15 fields, the tracking line has 14"},
      {"", "no tracking line"},
  };
  for (const auto& c : cases) {
    const auto r = ReadReport(Join({c.first, kSource, kStats}));
    ASSERT_TRUE(r.ok()) << Quote(c.first) << ": " << r.error().message();
    EXPECT_FALSE(r->tracking.has_value()) << Quote(c.first);
    ASSERT_TRUE(r->trackingError.has_value()) << Quote(c.first);
    EXPECT_EQ(r->trackingError->message(), c.error) << Quote(c.first);
    EXPECT_EQ(r->sources.size(), 1u) << Quote(c.first);
    EXPECT_EQ(r->sourceStats.size(), 1u) << Quote(c.first);
  }
}

// A tracking line alone, with no sources table, is a complete report; this reads each of the four
// leap texts that way.
TEST(ReadReport, EveryLeapStatus) {
  const struct {
    std::string_view text;
    Leap leap;
  } cases[] = {{"Normal", Leap::kNormal},
               {"Insert second", Leap::kInsertSecond},
               {"Delete second", Leap::kDeleteSecond},
               {"Not synchronised", Leap::kNotSynchronised}};
  for (const auto& c : cases) {
    const auto r = ReadReport("7F000001,127.0.0.1,4,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0," +
                              std::string(c.text) + "\n");
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    ASSERT_TRUE(r->tracking.has_value()) << c.text;
    EXPECT_EQ(r->tracking->leap, c.leap) << c.text;
  }
}

TEST(ReadReport, OneBadSourceLineIsLeftOutAndNamed) {
  const auto r =
      ReadReport(Join({kTracking, "^,*,a,2,6,400,1,0.0,0.0,0.0\n", kSource,
                       "=,+,b,2,-3,1,1,0.0,0.0,0.0\n", kStats, "b,8,5,5,0.0,0.0,nan,0.0\n"}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->sources.size(), 2u);
  EXPECT_EQ(r->sources[0].name, "127.0.0.1");
  EXPECT_EQ(r->sources[1].name, "b");
  EXPECT_EQ(r->sources[1].poll, -3);
  ASSERT_EQ(r->sourceStats.size(), 1u);
  ASSERT_EQ(r->rejected.size(), 2u);
  EXPECT_EQ(r->rejected[0].message(), R"(line 2: sources: Reach: "400" is out of range)");
  EXPECT_EQ(r->rejected[1].message(),
            R"(line 6: sourcestats: Offset: "nan" is not a decimal number)");
}

// The same three lines must read alike with LF endings, with CRLF endings, and with no end on the
// last line.
TEST(ReadReport, LineEndsAndTheLastLine) {
  const std::string lf = Join({kTracking, kSource, kStats});
  std::string crlf;
  // Every '\n' becomes "\r\n". Checking each line's last field shows that the '\r' was stripped,
  // since ReadSource itself refuses "0.1\r".
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Drops only the final '\n', so the sourcestats line ends the output unterminated.
  const std::string unterminated = lf.substr(0, lf.size() - 1);
  for (const std::string& output : {lf, crlf, unterminated}) {
    const auto r = ReadReport(output);
    ASSERT_TRUE(r.ok()) << Quote(output) << ": " << r.error().message();
    EXPECT_TRUE(r->tracking.has_value()) << Quote(output);
    ASSERT_EQ(r->sources.size(), 1u) << Quote(output);
    ASSERT_EQ(r->sourceStats.size(), 1u) << Quote(output);
    EXPECT_EQ(r->tracking->leap, Leap::kNormal) << Quote(output);
    EXPECT_EQ(r->sources[0].error, 0.000003862) << Quote(output);
    EXPECT_EQ(r->sourceStats[0].stdDev, 0.000001633) << Quote(output);
  }
}

TEST(ReadReport, TablesThatMayBeEmpty) {
  // Only sources (no tracking printed), only tracking (no source configured), sourcestats
  // missing.
  const auto onlySources = ReadReport(Join({kSource}));
  ASSERT_TRUE(onlySources.ok()) << onlySources.error().message();
  EXPECT_FALSE(onlySources->tracking.has_value());
  EXPECT_EQ(onlySources->sources.size(), 1u);
  // One tracking line and nothing else: tracking is read, and sources stays empty without an
  // error.
  const auto onlyTracking = ReadReport(kTracking);
  ASSERT_TRUE(onlyTracking.ok()) << onlyTracking.error().message();
  EXPECT_TRUE(onlyTracking->tracking.has_value());
  EXPECT_TRUE(onlyTracking->sources.empty());
  const auto noStats = ReadReport(Join({kTracking, kSource}));
  ASSERT_TRUE(noStats.ok()) << noStats.error().message();
  EXPECT_EQ(noStats->sources.size(), 1u);
  // No pairing between the tables is checked, so a missing sourcestats table is accepted.
  EXPECT_TRUE(noStats->sourceStats.empty());
}

// Bad bytes in the tracking, sources and sourcestats names are replaced by U+FFFD (EF BF BD). The
// expected texts show a run of bad bytes, such as \xFF\xFF, becoming one replacement.
TEST(ReadReport, InvalidUtf8NamesAreRepaired) {
  const auto r =
      ReadReport(Join({"7F000001,ref\xC3(,4,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0,Normal\n",
                       "^,*,a\xFF\xFF"
                       "b,3,0,377,0,0.0,0.0,0.0\n",
                       "a\xFF\xFF"
                       "b,8,5,5,0.0,0.0,0.0,0.0\n"}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->tracking->refName, "ref\xEF\xBF\xBD(");
  // The literal is split before "b" because a hex escape takes every following hex digit, and 'b'
  // is one; '(' after \xC3 is not a hex digit, so that literal needs no split.
  EXPECT_EQ(r->sources[0].name,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(r->sourceStats[0].name,
            "a\xEF\xBF\xBD"
            "b");
}

// Builds 100000 sources lines and 100000 sourcestats lines after one tracking line, giving each
// source a distinct 10.a.b.c name from the bytes of i.
TEST(ReadReport, HundredThousandSources) {
  constexpr int kSources = 100000;
  std::string output(kTracking);
  // Poll runs from -3 to 6 through i % 10 - 3. Every 256th source (0400) prints reach "0" and the
  // rest print "377", which ReadSource reads as octal 0377. LastRx is i.
  for (int i = 0; i < kSources; ++i) {
    output += "^,+,10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
              std::to_string(i & 255) + ",2," + std::to_string(i % 10 - 3) + "," +
              std::to_string(i % 0400 == 0 ? 0 : 377) + "," + std::to_string(i) +
              ",-0.000012000,0.000003000,0.025000000\n";
  }
  // StdDev is i followed by ".5", which a double holds exactly, so the exact comparison below
  // holds for every i here.
  for (int i = 0; i < kSources; ++i) {
    output += "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
              std::to_string(i & 255) + ",8,5,5,0.021,2.175,0.000000197," + std::to_string(i) +
              ".5\n";
  }
  const auto r = ReadReport(output);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->sources.size(), static_cast<size_t>(kSources));
  ASSERT_EQ(r->sourceStats.size(), static_cast<size_t>(kSources));
  EXPECT_TRUE(r->rejected.empty());
  for (int i : {0, 1, 256, 65537, kSources - 1}) {
    const Source& s = r->sources[static_cast<size_t>(i)];
    EXPECT_EQ(s.name, "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                          std::to_string(i & 255));
    EXPECT_EQ(s.poll, i % 10 - 3) << i;
    EXPECT_EQ(s.reach, i % 0400 == 0 ? 0 : 0377) << i;
    EXPECT_EQ(s.lastRx, static_cast<uint32_t>(i)) << i;
    EXPECT_EQ(r->sourceStats[static_cast<size_t>(i)].stdDev, i + 0.5) << i;
  }
}

}  // namespace
}  // namespace sg::chrony
