#include "chrony/report.h"

#include <string>

#include "base/quote.h"
#include "chrony/fields.h"

namespace sg::chrony {
namespace {

constexpr size_t kTrackingFields = 14;
constexpr size_t kSourceFields = 10;
constexpr size_t kSourceStatsFields = 8;
// Enough of an unexpected line for the message to show what chronyc said.
constexpr size_t kQuotedBytes = 120;

std::string LinePrefix(size_t number) { return "line " + std::to_string(number) + ": "; }

Error Unexpected(size_t number, std::string_view line) {
  std::string m = LinePrefix(number) + "unexpected text ";
  m += Quote(line.substr(0, kQuotedBytes));
  if (line.size() > kQuotedBytes) m += "...";
  return Error(std::move(m));
}

}  // namespace

Result<Report> ReadReport(std::string_view output) {
  Report report;
  enum class Table { kTracking, kSources, kSourceStats } table = Table::kTracking;
  size_t sourceLines = 0;
  size_t number = 0;
  std::string_view firstLine;
  while (!output.empty()) {
    const size_t lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    // A final '\n' leaves nothing behind, so "a\n" is one line, while an unterminated last line is
    // taken whole.
    output.remove_prefix(lf == std::string_view::npos ? output.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    const auto fields = SplitFields(line);
    if (number == 1) {
      firstLine = line;
      // A first line shaped like a sources or sourcestats line means chronyc printed no tracking,
      // so that line falls through to the table checks below.
      if (fields.size() != kSourceFields && fields.size() != kSourceStatsFields) {
        auto tracking = ReadTracking(fields);
        if (tracking) {
          report.tracking = std::move(tracking).value();
        } else {
          report.trackingError = tracking.error().Wrap(LinePrefix(number) + "tracking: ");
        }
        continue;
      }
      report.trackingError = Error("no tracking line");
    }
    if (fields.size() == kSourceFields) {
      if (table == Table::kSourceStats) {
        return Error(LinePrefix(number) + "a sources line after the sourcestats table");
      }
      table = Table::kSources;
      ++sourceLines;
      auto source = ReadSource(fields);
      if (source) {
        report.sources.push_back(std::move(source).value());
      } else {
        report.rejected.push_back(source.error().Wrap(LinePrefix(number) + "sources: "));
      }
    } else if (fields.size() == kSourceStatsFields) {
      table = Table::kSourceStats;
      auto stats = ReadSourceStats(fields);
      if (stats) {
        report.sourceStats.push_back(std::move(stats).value());
      } else {
        report.rejected.push_back(stats.error().Wrap(LinePrefix(number) + "sourcestats: "));
      }
    } else if (fields.size() == kTrackingFields) {
      return Error(LinePrefix(number) + "a tracking line after the first line");
    } else {
      return Unexpected(number, line);
    }
  }
  if (number == 0) return Error("no output");
  // With neither a tracking line nor a sources line, a first line of another shape is reported as
  // unexpected text, such as a message from chronyc, rather than as a failed tracking line.
  if (!report.tracking && sourceLines == 0) {
    // Most often a message of chronyc's own, such as "506 Cannot talk to daemon".
    if (SplitFields(firstLine).size() != kTrackingFields) return Unexpected(1, firstLine);
    return report.trackingError->Wrap("no sources table; ");
  }
  // Sources lines all come before sourcestats lines, so rejected.front() is the first unreadable
  // sources line.
  if (sourceLines > 0 && report.sources.empty()) {
    return report.rejected.front().Wrap("no readable sources line; ");
  }
  return report;
}

}  // namespace sg::chrony
