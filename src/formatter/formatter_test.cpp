/*
 * Checks Formatter output against exact strings. Each case sets the TZ zone, a Logger with caller
 * reporting on or off, and a template. It then formats into a string that already holds text.
 * Cases using the default template run twice: once with an empty LogFormat, taking the single-pass
 * road, and once with the template spelt out, taking the replacement road. Both results must
 * match.
 */
#include "formatter/formatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace sg::formatter {
namespace {

using Clock = std::chrono::system_clock;

// 2024-05-05T23:08:09 UTC plus `nanos`.
Clock::time_point At(int64_t nanos) {
  // duration_cast truncates to the clock's tick, so the one-nanosecond case needs a clock at least
  // that fine.
  return Clock::time_point(std::chrono::seconds(1714950489)) +
         std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanos));
}

void SetZone(const char* tz) {
  // These are POSIX TZ specs: "CST-8" is eight hours east of UTC and "XST5" five hours west. tzset
  // makes later localtime_r calls use the new zone.
  setenv("TZ", tz, 1);
  tzset();
}

struct Case {
  const char* name;
  const char* zone;
  log::Entry entry;
  bool reportCaller;
  std::string logFormat;
  std::string want;
};

// Every entry gets a caller unless std::nullopt is passed, which is how the no-caller case is
// built.
log::Entry MakeEntry(uint32_t level, std::string_view message, int64_t nanos,
                     std::optional<log::Caller> caller = log::Caller{"/src/server/server.cpp", 57,
                                                                     "Stop"}) {
  log::Entry e;
  e.time = At(nanos);
  e.level = level;
  e.message = message;
  e.caller = caller;
  return e;
}

TEST(Formatter, FillsTheTemplate) {
  log::Entry withFields = MakeEntry(log::kInfo, "hello", 0);
  // Only strings, bools, int64_t and time points are printed, so d, e, f and g are skipped and
  // only "a=x y b=true c=-42 " precedes the message.
  withFields.fields = {
      {"a", std::string("x y")}, {"b", true},       {"c", int64_t{-42}},    {"d", 1.5},
      {"e", uint64_t{7}},        {"f", int32_t{3}}, {"g", std::monostate{}}};
  log::Entry fieldWithMark = MakeEntry(log::kInfo, "m", 0);
  // Trace: the field's text "k=%extends% %extends%" replaces the template's mark. The final
  // removal then deletes the first mark, the one that came from the value, so the appended mark
  // stays in the line.
  fieldWithMark.fields = {{"k", std::string("%extends%")}};

  // Caller-path trace: %filename% brings "/src/%extends%/a.cpp" into the line ahead of the
  // template's own %extends%. The final removal takes that first mark, leaving "/src//a.cpp" and
  // the template's mark intact. Message-first trace: "%message% %levelname%" becomes "%levelname%
  // %levelname%", and the level fills only the first.
  const Case cases[] = {
      {"info with micros, east zone", "CST-8", MakeEntry(log::kInfo, "Stopping Server", 123456000),
       true, "",
       "[INFO] 2024-05-06T07:08:09.123456+08:00  [/src/server/server.cpp:57]:  Stopping Server\n"},
      {"warning, half second", "CST-8", MakeEntry(log::kWarning, "w", 500000000), true, "",
       "[WARNING] 2024-05-06T07:08:09.5+08:00  [/src/server/server.cpp:57]:  w\n"},
      {"utc gives Z, whole second has no fraction", "UTC0", MakeEntry(log::kError, "e", 0), true,
       "", "[ERROR] 2024-05-05T23:08:09Z  [/src/server/server.cpp:57]:  e\n"},
      {"west zone, nanoseconds", "XST5", MakeEntry(log::kDebug, "d", 1), true, "",
       "[DEBUG] 2024-05-05T18:08:09.000000001-05:00  [/src/server/server.cpp:57]:  d\n"},
      {"level outside the table", "UTC0", MakeEntry(7, "u", 0), true, "",
       "[UNKNOWN] 2024-05-05T23:08:09Z  [/src/server/server.cpp:57]:  u\n"},
      {"empty message", "UTC0", MakeEntry(log::kInfo, "", 0), true, "",
       "[INFO] 2024-05-05T23:08:09Z  [/src/server/server.cpp:57]:  \n"},
      {"message line end kept", "UTC0", MakeEntry(log::kInfo, "x\n", 0), true, "",
       "[INFO] 2024-05-05T23:08:09Z  [/src/server/server.cpp:57]:  x\n\n"},
      {"caller reporting off", "UTC0", MakeEntry(log::kInfo, "m", 0), false, "",
       "[INFO] 2024-05-05T23:08:09Z  :  m\n"},
      {"no caller", "UTC0", MakeEntry(log::kInfo, "m", 0, std::nullopt), true, "",
       "[INFO] 2024-05-05T23:08:09Z  :  m\n"},
      {"marks in the message stay", "UTC0",
       MakeEntry(log::kInfo, "%levelname% %message% %time% %extends% %lineno%", 0), true, "",
       "[INFO] 2024-05-05T23:08:09Z  [/src/server/server.cpp:57]:  "
       "%levelname% %message% %time% %extends% %lineno%\n"},
      {"fields of printed kinds only", "UTC0", withFields, true, "",
       "[INFO] 2024-05-05T23:08:09Z  [/src/server/server.cpp:57]: a=x y b=true c=-42  hello\n"},
      {"field holding the mark takes the next field's place", "UTC0", fieldWithMark, true, "",
       "[INFO] 2024-05-05T23:08:09Z  [/src/server/server.cpp:57]: k= %extends% m\n"},
      {"mark inside the caller's path", "UTC0",
       MakeEntry(log::kInfo, "m", 0, log::Caller{"/src/%extends%/a.cpp", 3, "f"}), true, "",
       "[INFO] 2024-05-05T23:08:09Z  [/src//a.cpp:3]: %extends% m\n"},
      {"mark written twice: only the first is replaced", "UTC0", MakeEntry(log::kFatal, "m", 0),
       true, "%levelname% %levelname% %message%|%message%", "FATAL %levelname% m|%message%"},
      {"message ahead of a mark takes its replacement", "UTC0",
       MakeEntry(log::kPanic, "%levelname%", 0), true, "%message% %levelname%",
       "PANIC %levelname%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetZone(c.zone);
    // Format learns whether to report the caller from entry.logger, so each case gets its own
    // Logger.
    log::Logger logger;
    logger.SetReportCaller(c.reportCaller);
    log::Entry entry = c.entry;
    entry.logger = &logger;
    Formatter f;
    f.LogFormat = c.logFormat;
    // The existing "kept:" prefix proves that Format appends to out rather than replacing it.
    std::string out = "kept:";
    EXPECT_EQ(f.Format(entry, out), std::nullopt);
    EXPECT_EQ(out, "kept:" + c.want);
    if (c.logFormat.empty()) {
      // The same template spelt out takes the general road and must agree.
      f.LogFormat = Formatter::kDefaultLogFormat;
      out.clear();
      f.Format(entry, out);
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(Formatter, TimeFieldShowsDateClockOffsetAndZone) {
  SetZone("CST-8");
  log::Logger logger;
  log::Entry e = MakeEntry(log::kInfo, "m", 0);
  e.logger = &logger;
  // A time-point field goes through TimeFieldText. The result is date, a space, clock with ".5"
  // for half a second, then offset and zone name. The trailing space is what remains after the
  // appended mark is removed.
  e.fields = {{"t", At(500000000)}};
  Formatter f;
  f.LogFormat = "%extends%";
  std::string out;
  f.Format(e, out);
  EXPECT_EQ(out, "t=2024-05-06 07:08:09.5 +0800 CST ");
}

TEST(Formatter, TimestampFormatIsAStrftimeLayout) {
  SetZone("UTC0");
  log::Logger logger;
  log::Entry e = MakeEntry(log::kInfo, "m", 0);
  e.logger = &logger;
  Formatter f;
  // A non-empty layout forces the general road and formats the local time with strftime, so
  // 23:08:09 in UTC shows as 23:08.
  f.TimestampFormat = "%H:%M";
  f.LogFormat = "%time% %message%";
  std::string out;
  f.Format(e, out);
  EXPECT_EQ(out, "23:08 m");
}

}  // namespace
}  // namespace sg::formatter
