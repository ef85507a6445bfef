#pragma once

// The server's packet counters that `ntpq -c sysstats` prints, and where that output starts when
// one ntpq run prints `rv` before it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace sg::metrics {

/// The counters since ntpd started. A value is absent when its line is missing or unreadable, and
/// for the classic ntpd also when its counters were reset since the start (see ParseSysstats).
struct ServerCounters {
  std::optional<int64_t> uptimeSeconds;          // "uptime:"
  std::optional<uint64_t> received;              // "packets received:"
  std::optional<uint64_t> processed;             // "processed for time:"
  std::optional<uint64_t> currentVersion;        // "current version:"
  std::optional<uint64_t> olderVersion;          // "older version:"
  std::optional<uint64_t> badFormat;             // "bad length or format:"
  std::optional<uint64_t> authenticationFailed;  // "authentication failed:"
  std::optional<uint64_t> declined;              // "declined:"
  std::optional<uint64_t> restricted;            // "restricted:"
  std::optional<uint64_t> rateLimited;           // "rate limited:"
  std::optional<uint64_t> kodResponses;          // "KoD responses:"
};

/// Reads `ntpq -c sysstats` output. Each line is a label ending in ":" and its values; lines with
/// other labels (control requests, NTPv1 traffic) are skipped.
///
/// ntpd keeps two sets of counters: since it started, and since the last reset (ntpd resets
/// them each hour when it writes the `sysstats` statistics file, and on `reset sys`).
/// NTPsec prints both: the first column since the reset, the second since the start, then a rate
/// for each ("packets received:  52  102  3.0p/s  4.0p/s"); the "sysstats reset:" line holds the
/// reset's age and the uptime. Its second column is taken. The classic ntpd prints one column,
/// since the reset only; those values are taken only while the reset's age equals the uptime,
/// that is while no reset has happened, and are absent otherwise.
///
/// Durations are read in both forms: NTPsec's "[<days>D ]HH:MM:SS" and the classic plain seconds.
/// Counts are decimal digits within 64 bits. Fails on a line longer than kMaxLineBytes and on
/// text that has not one of the lines above: the caller tells ntpq's complaint from counters.
/// Thread safety: shares nothing between calls.
Result<ServerCounters> ParseSysstats(std::string_view text);

/// The two parts of `ntpq -c rv -c sysstats` output.
struct RvAndSysstats {
  std::string_view rv;
  std::string_view sysstats;  // empty when ntpq printed no sysstats line
};

/// Splits at the first line that starts with a sysstats label ("uptime:", "sysstats reset:" and
/// the others ParseSysstats reads, or "control requests:"): a variable line of `rv` starts with a
/// name and "=", never with one of these. Borrows the text.
RvAndSysstats SplitRvAndSysstats(std::string_view text);

}  // namespace sg::metrics
