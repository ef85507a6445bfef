// Output of `chronyc -c -n -m tracking sources sourcestats`: the reader ends in a report or one
// error, never a crash. Every source it accepts has a mode and state of chronyc's letters, a
// stratum, poll and reach in their ranges and a non-empty name of valid UTF-8 without a comma;
// every number is finite. Each accepted or rejected line is a line of the input. The same output
// with CRLF line ends reads the same, and a well-formed sourcestats line appended to an accepted
// output adds exactly that line's values.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "chrony/report.h"

namespace {

using sg::chrony::Report;
using sg::chrony::Source;
using sg::chrony::SourceStats;
using sg::chrony::Tracking;

// Compares the stored bytes rather than the values, so the round-trip checks below are exact: a
// NaN matches a NaN with the same bits, and 0.0 does not match -0.0.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool Same(const Source& a, const Source& b) {
  return a.mode == b.mode && a.state == b.state && a.name == b.name && a.stratum == b.stratum &&
         a.poll == b.poll && a.reach == b.reach && a.lastRx == b.lastRx &&
         SameBits(a.adjustedOffset, b.adjustedOffset) &&
         SameBits(a.measuredOffset, b.measuredOffset) && SameBits(a.error, b.error);
}

bool Same(const SourceStats& a, const SourceStats& b) {
  return a.name == b.name && a.samples == b.samples && a.runs == b.runs &&
         a.spanSeconds == b.spanSeconds && SameBits(a.frequencyPpm, b.frequencyPpm) &&
         SameBits(a.frequencySkewPpm, b.frequencySkewPpm) && SameBits(a.offset, b.offset) &&
         SameBits(a.stdDev, b.stdDev);
}

bool Same(const Tracking& a, const Tracking& b) {
  return a.refId == b.refId && a.refName == b.refName && a.stratum == b.stratum &&
         SameBits(a.refTime, b.refTime) && SameBits(a.systemTime, b.systemTime) &&
         SameBits(a.lastOffset, b.lastOffset) && SameBits(a.rmsOffset, b.rmsOffset) &&
         SameBits(a.frequencyPpm, b.frequencyPpm) &&
         SameBits(a.residualFrequencyPpm, b.residualFrequencyPpm) &&
         SameBits(a.skewPpm, b.skewPpm) && SameBits(a.rootDelay, b.rootDelay) &&
         SameBits(a.rootDispersion, b.rootDispersion) &&
         SameBits(a.updateInterval, b.updateInterval) && a.leap == b.leap;
}

// Presence of tracking is compared first so the dereference on the next line only happens when
// both hold one; sources and sourceStats compare element by element in order, so the same entries
// in another order count as different.
bool Same(const Report& a, const Report& b) {
  if (a.tracking.has_value() != b.tracking.has_value()) return false;
  if (a.tracking && !Same(*a.tracking, *b.tracking)) return false;
  if (a.trackingError != b.trackingError || a.rejected != b.rejected) return false;
  if (a.sources.size() != b.sources.size() || a.sourceStats.size() != b.sourceStats.size()) {
    return false;
  }
  for (size_t i = 0; i < a.sources.size(); ++i) {
    if (!Same(a.sources[i], b.sources[i])) return false;
  }
  for (size_t i = 0; i < a.sourceStats.size(); ++i) {
    if (!Same(a.sourceStats[i], b.sourceStats[i])) return false;
  }
  return true;
}

// A name is rejected when it is empty, is invalid UTF-8, or contains a comma or a newline.
bool ValidName(const std::string& name) {
  return !name.empty() && sg::utf8::Valid(name) && name.find(',') == std::string::npos &&
         name.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto report = sg::chrony::ReadReport(text);
  if (!report.ok()) {
    FUZZ_CHECK(!report.error().message().empty());
    return 0;
  }
  // Counts lines as a reader sees them: each '\n' ends one, plus a last line without its newline.
  // For example, "a\nb" gives 2, "a\n" gives 1 and "" gives 0.
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  lines += !text.empty() && text.back() != '\n';
  // The tracking, each source, each sourcestats entry and each rejected line take at least one
  // line of the input, so their total can never exceed the count.
  FUZZ_CHECK((report->tracking ? 1 : 0) + report->sources.size() + report->sourceStats.size() +
                 report->rejected.size() <=
             lines);
  // An accepted report holds either tracking values or the error that kept them out, never both
  // and never neither.
  FUZZ_CHECK(report->tracking.has_value() != report->trackingError.has_value());
  if (report->tracking) {
    const Tracking& t = *report->tracking;
    FUZZ_CHECK(sg::utf8::Valid(t.refName));
    FUZZ_CHECK(t.stratum >= 0 && t.stratum <= 255);
    for (double v :
         {t.refTime, t.systemTime, t.lastOffset, t.rmsOffset, t.frequencyPpm,
          t.residualFrequencyPpm, t.skewPpm, t.rootDelay, t.rootDispersion, t.updateInterval}) {
      FUZZ_CHECK(std::isfinite(v));
    }
  }
  // Reaching this point without a tracking or a source fails; because each of those needs a line,
  // the text below is never empty.
  FUZZ_CHECK(!report->sources.empty() || report->tracking);
  for (const Source& s : report->sources) {
    const char mode = static_cast<char>(s.mode), state = static_cast<char>(s.state);
    FUZZ_CHECK(mode == '^' || mode == '=' || mode == '#');
    FUZZ_CHECK(std::string_view("*+-x~?").find(state) != std::string_view::npos);
    FUZZ_CHECK(ValidName(s.name));
    FUZZ_CHECK(s.stratum >= 0 && s.stratum <= 255);
    FUZZ_CHECK(s.poll >= -128 && s.poll <= 127);
    // Reach is compared against 0377, which is 255 written in octal.
    FUZZ_CHECK(s.reach >= 0 && s.reach <= 0377);
    // When present, the last-receive time must not be the largest 32-bit unsigned value.
    FUZZ_CHECK(!s.lastRx || *s.lastRx != 4294967295u);
    FUZZ_CHECK(std::isfinite(s.adjustedOffset) && std::isfinite(s.measuredOffset) &&
               std::isfinite(s.error));
  }
  for (const SourceStats& s : report->sourceStats) {
    FUZZ_CHECK(ValidName(s.name));
    FUZZ_CHECK(std::isfinite(s.frequencyPpm) && std::isfinite(s.frequencySkewPpm) &&
               std::isfinite(s.offset) && std::isfinite(s.stdDev));
  }

  // Only input without any CR is converted, so replacing each LF by CRLF cannot run into CRs that
  // were already there. The converted text must read to a report equal to the first.
  if (text.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (char c : text) c == '\n' ? crlf += "\r\n" : crlf += c;
    const auto again = sg::chrony::ReadReport(crlf);
    FUZZ_CHECK(again.ok() && Same(*again, *report));
  }

  // Safe to call back() because the check above guarantees text is non-empty. A missing final
  // newline is added first so the appended line starts a line of its own.
  std::string more(text);
  if (more.back() != '\n') more += '\n';
  more += "fuzz.example.org,8,5,455,-0.021,2.175,0.000000197,0.000001633\n";
  const auto extended = sg::chrony::ReadReport(more);
  FUZZ_CHECK(extended.ok());
  // The expected report is the first one with the appended values added as the last SourceStats.
  // Tracking, sources and rejected lines must be unchanged.
  Report expected = *report;
  expected.sourceStats.push_back(
      {"fuzz.example.org", 8, 5, 455, -0.021, 2.175, 0.000000197, 0.000001633});
  FUZZ_CHECK(Same(*extended, expected));
  return 0;
}
