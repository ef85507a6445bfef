/*
 * Checks that a sources line has ten fields, then reads them left to right. It stops at the first
 * field that fails and returns that field's error, so one line yields one message.
 */
#include "chrony/source.h"

#include "chrony/fields.h"

namespace sg::chrony {
namespace {

constexpr size_t kFields = 10;

// The accepted letters are exactly the Mode and State enumerator values, which is what makes the
// casts below valid.
bool IsMode(char c) { return c == '^' || c == '=' || c == '#'; }
bool IsState(char c) {
  return c == '*' || c == '+' || c == '-' || c == 'x' || c == '~' || c == '?';
}

}  // namespace

Result<Source> ReadSource(const Fields& f) {
  if (f.size() != kFields) {
    return Error(std::to_string(f.size()) + " fields, a sources line has " +
                 std::to_string(kFields));
  }
  Source s;
  // The length is checked first, so "" and "^^" are refused before f[0][0] is read.
  if (f[0].size() != 1 || !IsMode(f[0][0])) return FieldError("M", f[0], "is not a mode");
  s.mode = static_cast<Mode>(f[0][0]);
  if (f[1].size() != 1 || !IsState(f[1][0])) return FieldError("S", f[1], "is not a state");
  s.state = static_cast<State>(f[1][0]);
  auto name = ReadName(f[2], "Name");
  if (!name) return name.error();
  s.name = std::move(name).value();
  const auto stratum = ReadInteger(f[3], "Stratum", 0, 255);
  if (!stratum) return stratum.error();
  s.stratum = static_cast<int>(*stratum);
  // chronyd keeps the interval within 2^-7..2^24 s; a byte's range leaves room for any version.
  const auto poll = ReadInteger(f[4], "Poll", -128, 127);
  if (!poll) return poll.error();
  s.poll = static_cast<int>(*poll);
  // ReadOctal refuses non-octal text such as "378" or "-1", and values past 0377 such as "400".
  const auto reach = ReadOctal(f[5], "Reach", 0377);
  if (!reach) return reach.error();
  s.reach = static_cast<int>(*reach);
  const auto lastRx = ReadInteger(f[6], "LastRx", 0, kNeverHeard);
  if (!lastRx) return lastRx.error();
  // LastRx may go up to 4294967295 so that the sentinel can be told apart; anything below it fits
  // uint32_t, so 4294967294 is kept.
  if (static_cast<uint64_t>(*lastRx) != kNeverHeard) s.lastRx = static_cast<uint32_t>(*lastRx);
  const auto adjusted = ReadDecimal(f[7], "AdjustedOffset");
  if (!adjusted) return adjusted.error();
  s.adjustedOffset = *adjusted;
  const auto measured = ReadDecimal(f[8], "MeasuredOffset");
  if (!measured) return measured.error();
  s.measuredOffset = *measured;
  const auto error = ReadDecimal(f[9], "Error");
  if (!error) return error.error();
  s.error = *error;
  return s;
}

}  // namespace sg::chrony
