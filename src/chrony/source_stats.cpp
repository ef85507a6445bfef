/*
 * Checks that a sourcestats line has eight fields, then reads them in column order and returns the
 * first failing field's error.
 */
#include "chrony/source_stats.h"

#include <cstdint>

#include "chrony/fields.h"

namespace sg::chrony {
namespace {

constexpr size_t kFields = 8;

}  // namespace

Result<SourceStats> ReadSourceStats(const Fields& f) {
  if (f.size() != kFields) {
    return Error(std::to_string(f.size()) + " fields, a sourcestats line has " +
                 std::to_string(kFields));
  }
  SourceStats s;
  auto name = ReadName(f[0], "Name");
  if (!name) return name.error();
  s.name = std::move(name).value();
  // The three counts take 0..UINT32_MAX, so the casts to uint32_t keep the value, and a negative
  // count such as "-8" is out of range.
  const auto samples = ReadInteger(f[1], "NP", 0, UINT32_MAX);
  if (!samples) return samples.error();
  s.samples = static_cast<uint32_t>(*samples);
  const auto runs = ReadInteger(f[2], "NR", 0, UINT32_MAX);
  if (!runs) return runs.error();
  s.runs = static_cast<uint32_t>(*runs);
  const auto span = ReadInteger(f[3], "Span", 0, UINT32_MAX);
  if (!span) return span.error();
  s.spanSeconds = static_cast<uint32_t>(*span);
  // The four remaining columns are decimals; ReadDecimal refuses text such as "nan" or "1us".
  const auto frequency = ReadDecimal(f[4], "Frequency");
  if (!frequency) return frequency.error();
  s.frequencyPpm = *frequency;
  const auto skew = ReadDecimal(f[5], "FreqSkew");
  if (!skew) return skew.error();
  s.frequencySkewPpm = *skew;
  const auto offset = ReadDecimal(f[6], "Offset");
  if (!offset) return offset.error();
  s.offset = *offset;
  const auto stdDev = ReadDecimal(f[7], "StdDev");
  if (!stdDev) return stdDev.error();
  s.stdDev = *stdDev;
  return s;
}

}  // namespace sg::chrony
