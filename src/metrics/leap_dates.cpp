/*
 * Turns the leap-second list dates that ntpd prints into Unix seconds. ParseLeapDate checks the
 * text's shape, Digits reads each fixed-width field, and UnixTime checks the fields against the
 * calendar before DaysFromCivil counts the days. ReadLeapFileDates applies this to the `leapsec`
 * and `expire` variables, each on its own.
 */
#include "metrics/leap_dates.h"

#include "base/ascii.h"

namespace sg::metrics {
namespace {

// The number that `digits` decimal digits at `text[at]` make, or -1 if any of them is no digit.
int Digits(std::string_view text, size_t at, size_t digits) {
  // The caller must keep `at + digits` within `text`; ParseLeapDate checks the length before any
  // call.
  int value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    // -1 fails every range check in UnixTime, so a non-digit in any field makes the whole date
    // none.
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The caller checks that month is 1 to 12 first, since kDays is indexed without a bound check.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil), exact for every year a four-digit field holds.
int64_t DaysFromCivil(int year, int month, int day) {
  // January and February count as months of the previous year, so the leap day falls last. Example
  // 2017-01-01: y 2016, era 5, yoe 16, doy 306, doe 6150, and 5 * 146097 + 6150 - 719468 = 17167
  // days.
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

std::optional<int64_t> UnixTime(int year, int month, int day, int hour, int minute) {
  // Year 0 passes. These checks must run before DaysInMonth, which would read outside kDays for a
  // month outside 1 to 12.
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59) {
    return std::nullopt;
  }
  if (day > DaysInMonth(year, month)) return std::nullopt;
  // The day count is int64, so the product stays exact at year 9999 (253402300740), beyond 32-bit
  // range.
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60;
}

}  // namespace

std::optional<int64_t> ParseLeapDate(std::string_view text) {
  // "2026-06-28T00:00Z"
  if (text.size() == 17 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
      text[16] == 'Z') {
    return UnixTime(Digits(text, 0, 4), Digits(text, 5, 2), Digits(text, 8, 2), Digits(text, 11, 2),
                    Digits(text, 14, 2));
  }
  // "202606280000"
  if (text.size() == 12) {
    return UnixTime(Digits(text, 0, 4), Digits(text, 4, 2), Digits(text, 6, 2), Digits(text, 8, 2),
                    Digits(text, 10, 2));
  }
  return std::nullopt;
}

LeapFileDates ReadLeapFileDates(const SystemVariables& vars) {
  LeapFileDates dates;
  if (const std::string* v = vars.Find("leapsec")) dates.lastLeap = ParseLeapDate(*v);
  if (const std::string* v = vars.Find("expire")) dates.expiry = ParseLeapDate(*v);
  return dates;
}

}  // namespace sg::metrics
