#pragma once

// One line of `chronyc -c sources`: a time source as chronyd sees it, in chrony's own units.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "chrony/fields.h"

namespace sg::chrony {

/// The M column: how chronyd reaches the source.
enum class Mode : char {
  kServer = '^',
  kPeer = '=',
  kRefclock = '#',
};

/// The S column: where the last source selection left the source.
enum class State : char {
  kSelected = '*',     // the best source, the one the clock follows
  kCombined = '+',     // combined with the selected one
  kNotCombined = '-',  // selectable but left out of the combination
  kFalseticker = 'x',  // disagrees with the majority
  kJittery = '~',      // too much variability
  kUnusable = '?',     // not selectable for another reason (unreachable, too few samples...)
};

/// `M,S,Name,Stratum,Poll,Reach,LastRx,AdjustedOffset,MeasuredOffset,Error`.
struct Source {
  Mode mode = Mode::kServer;
  State state = State::kUnusable;
  /// The address (or a reference clock's refid), repaired to valid UTF-8.
  std::string name;
  int stratum = 0;
  /// The polling interval as a power of two: negative below one second.
  int poll = 0;
  /// The 8-bit reachability register (printed in octal).
  int reach = 0;
  /// Seconds since the last good sample; none when the source was never heard from.
  std::optional<uint32_t> lastRx;
  /// The last sample's offset, adjusted for slews since: positive when the local clock is ahead
  /// of the source (chrony's sign, the opposite of ntpd's).
  double adjustedOffset = 0;
  /// The same offset as measured, in chrony's sign.
  double measuredOffset = 0;
  /// The margin of error of that sample, in seconds.
  double error = 0;
};

/// The value chronyc prints in LastRx for a source never heard from.
inline constexpr uint64_t kNeverHeard = 4294967295;

/// Reads the fields of one sources line (without the line's end). An error names the field.
Result<Source> ReadSource(const Fields& fields);

}  // namespace sg::chrony
