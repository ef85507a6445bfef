#pragma once

// The line of `chronyc -c tracking`: the state of chronyd's clock, in chrony's own units.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "chrony/fields.h"

namespace sg::chrony {

/// The LeapStatus field.
enum class Leap {
  kNormal,           // "Normal"
  kInsertSecond,     // "Insert second"
  kDeleteSecond,     // "Delete second"
  kNotSynchronised,  // "Not synchronised"
};

/// `RefID,RefName,Stratum,RefTime,SystemTime,LastOffset,RMSOffset,Frequency,ResidualFreq,Skew,
/// RootDelay,RootDispersion,UpdateInterval,LeapStatus`.
struct Tracking {
  uint32_t refId = 0;
  /// The reference's address or name, repaired to valid UTF-8; empty when there is none.
  std::string refName;
  int stratum = 0;
  /// When the last measurement from the reference was processed, seconds since the Unix epoch;
  /// 0 when there has been none.
  double refTime = 0;
  /// What is still to be slewed into the system clock, seconds: positive when the system clock
  /// is slow of chronyd's NTP clock.
  double systemTime = 0;
  /// Offset estimated at the last clock update, seconds: positive when the local clock was ahead
  /// of its sources (the opposite of ntpd's sign).
  double lastOffset = 0;
  /// Long-term average of that offset, seconds.
  double rmsOffset = 0;
  /// How fast the clock would run uncorrected, ppm: positive when it runs fast (the opposite of
  /// ntpd's frequency correction).
  double frequencyPpm = 0;
  double residualFrequencyPpm = 0;
  /// Error bound of the frequency, ppm.
  double skewPpm = 0;
  double rootDelay = 0;
  double rootDispersion = 0;
  /// Seconds between the last two clock updates.
  double updateInterval = 0;
  Leap leap = Leap::kNotSynchronised;
};

/// Reads the fields of the tracking line. An error names the field.
Result<Tracking> ReadTracking(const Fields& fields);

}  // namespace sg::chrony
