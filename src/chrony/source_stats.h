#pragma once

// One line of `chronyc -c sourcestats`: chronyd's regression over a source's samples.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "chrony/fields.h"

namespace sg::chrony {

/// `Name,NP,NR,Span,Frequency,FreqSkew,Offset,StdDev`.
struct SourceStats {
  /// The source's name as in the sources table, repaired to valid UTF-8.
  std::string name;
  /// Sample points retained.
  uint32_t samples = 0;
  /// Runs of residuals of the same sign.
  uint32_t runs = 0;
  /// Seconds between the oldest and the newest sample.
  uint32_t spanSeconds = 0;
  /// Residual frequency of the source, ppm.
  double frequencyPpm = 0;
  /// Error bound of that frequency, ppm.
  double frequencySkewPpm = 0;
  /// Estimated offset of the source, seconds, in chrony's sign (local minus source).
  double offset = 0;
  /// Estimated standard deviation of the samples, seconds.
  double stdDev = 0;
};

/// Reads the fields of one sourcestats line. An error names the field.
Result<SourceStats> ReadSourceStats(const Fields& fields);

}  // namespace sg::chrony
