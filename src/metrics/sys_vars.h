#pragma once

// The variable list that `ntpq -c rv` prints for the daemon itself.

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace sg::metrics {

/// The daemon's variables by name, their values as printed (quotes taken off).
struct SystemVariables {
  std::string status;  // the status word of the first line ("0615"); empty without that line
  std::unordered_map<std::string, std::string> values;

  /// The value of `name`, or null when it was not printed.
  const std::string* Find(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
};

/// Reads `ntpq -c rv` output. Both ntpq versions print a first line "associd=0 status=0615
/// leap_none, sync_ntp, ..." (kept as the status word only), then name=value pairs separated by
/// commas over as many lines as they need. A value in double quotes may hold commas and "=";
/// an unquoted value with blanks in it (the date after `reftime`) continues past a comma up to
/// the next piece with an "=" on its line. A name must be printable ASCII without blanks; a pair
/// with another name, or whose quoted value is not closed on its line, is left out, and so is a
/// piece without "=" that continues nothing. Of two pairs with one name the later wins.
/// Fails only on a line longer than kMaxLineBytes.
/// Thread safety: shares nothing between calls.
Result<SystemVariables> ParseSystemVariables(std::string_view text);

}  // namespace sg::metrics
