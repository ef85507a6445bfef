#pragma once

// The dates of the leap-second list that ntpd has loaded, as `ntpq -c rv` prints them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "metrics/sys_vars.h"

namespace sg::metrics {

/// A date of the leap-second list as Unix time. Two forms are printed: NTPsec writes ISO 8601
/// to the minute ("2026-06-28T00:00Z"); the classic ntpd writes the digits alone, YYYYMMDDHHMM
/// ("202606280000"). Both are UTC. Any other text, or a day that no calendar has (month 13,
/// 30 February, 24:00), gives none.
std::optional<int64_t> ParseLeapDate(std::string_view text);

/// What `rv` says about the leap-second list; each date is absent when ntpd printed none (it
/// prints neither without a `leapfile`) or printed one that ParseLeapDate refuses.
struct LeapFileDates {
  std::optional<int64_t> lastLeap;  // `leapsec`: the last leap second the list holds
  std::optional<int64_t> expiry;    // `expire`: when the list stops being valid
};

/// Reads `leapsec` and `expire` from the daemon's variables.
LeapFileDates ReadLeapFileDates(const SystemVariables& vars);

}  // namespace sg::metrics
