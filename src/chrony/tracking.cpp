/*
 * Turns the fourteen fields of chronyc's tracking line into a Tracking record, in line order: a
 * hex reference id, the reference name, an integer stratum, ten decimals, then the leap status
 * text. The first field that fails to read ends the parse. Its error is returned in place of the
 * record, so a partly filled Tracking is never returned.
 */
#include "chrony/tracking.h"

#include <string>

#include "base/utf8.h"
#include "chrony/fields.h"

namespace sg::chrony {
namespace {

constexpr size_t kFields = 14;

}  // namespace

Result<Tracking> ReadTracking(const Fields& f) {
  // A wrong count is refused before any field is read, so every index below, up to f[13], is in
  // range.
  if (f.size() != kFields) {
    return Error(std::to_string(f.size()) + " fields, the tracking line has " +
                 std::to_string(kFields));
  }
  Tracking t;
  const auto refId = ReadHex32(f[0], "RefID");
  if (!refId) return refId.error();
  t.refId = *refId;
  // Empty while unsynchronised, and in local mode.
  t.refName = utf8::Valid(f[1]) ? std::string(f[1]) : utf8::Repair(f[1]);
  const auto stratum = ReadInteger(f[2], "Stratum", 0, 255);
  if (!stratum) return stratum.error();
  t.stratum = static_cast<int>(*stratum);
  struct Decimal {
    std::string_view name;
    double Tracking::*member;
  };
  // Entry i reads field 3 + i, so RefTime is f[3] and UpdateInterval f[12]. Reordering the table
  // shifts which column lands in which member, and each name is what that field's error reports.
  static constexpr Decimal kDecimals[] = {
      {"RefTime", &Tracking::refTime},
      {"SystemTime", &Tracking::systemTime},
      {"LastOffset", &Tracking::lastOffset},
      {"RMSOffset", &Tracking::rmsOffset},
      {"Frequency", &Tracking::frequencyPpm},
      {"ResidualFreq", &Tracking::residualFrequencyPpm},
      {"Skew", &Tracking::skewPpm},
      {"RootDelay", &Tracking::rootDelay},
      {"RootDispersion", &Tracking::rootDispersion},
      {"UpdateInterval", &Tracking::updateInterval},
  };
  for (size_t i = 0; i < std::size(kDecimals); ++i) {
    const auto value = ReadDecimal(f[3 + i], kDecimals[i].name);
    if (!value) return value.error();
    t.*kDecimals[i].member = *value;
  }
  const std::string_view leap = f[13];
  // Only these four exact texts are accepted; any other case or spacing falls through to the
  // error.
  if (leap == "Normal") {
    t.leap = Leap::kNormal;
  } else if (leap == "Insert second") {
    t.leap = Leap::kInsertSecond;
  } else if (leap == "Delete second") {
    t.leap = Leap::kDeleteSecond;
  } else if (leap == "Not synchronised") {
    t.leap = Leap::kNotSynchronised;
  } else {
    return FieldError("LeapStatus", leap, "is not a leap status");
  }
  return t;
}

}  // namespace sg::chrony
