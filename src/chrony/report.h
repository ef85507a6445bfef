#pragma once

// What one run of `chronyc -c -n -m tracking sources sourcestats` prints: the tracking line, then
// one line per source, then one sourcestats line per source, with no header between them.

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "chrony/source.h"
#include "chrony/source_stats.h"
#include "chrony/tracking.h"

namespace sg::chrony {

/// The three tables of one run.
struct Report {
  /// None when the first line was not a readable tracking line; `trackingError` then says why.
  std::optional<Tracking> tracking;
  Status trackingError;
  /// In the order chronyc printed them.
  std::vector<Source> sources;
  std::vector<SourceStats> sourceStats;
  /// "line N: <what is wrong>" for each line of the right shape that could not be read (a
  /// reach past 0377, an unknown state...): that one line is left out, the others are kept.
  std::vector<Error> rejected;
};

/// Reads a run's output. The tables are told apart by their number of fields (tracking 14,
/// sources 10, sourcestats 8) and their order. A line may end in CRLF.
///
/// An error when the output holds no readable sources table: nothing printed, text of another
/// shape (such as "506 Cannot talk to daemon"), tables out of order or a fourth one, sources
/// lines none of which could be read, or an unreadable first line and no sources after it. A
/// readable sources table without a readable tracking line is a report without `tracking`.
/// Thread safety: may be called from any thread.
Result<Report> ReadReport(std::string_view output);

}  // namespace sg::chrony
