#include "chrony/fields.h"

#include <bit>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "base/number.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace sg::chrony {

Fields SplitFields(std::string_view line) {
  Fields f;
  size_t start = 0;
  const auto fieldUpTo = [&f, &start, line](size_t end) {
    if (f.count_ < Fields::kCapacity) f.fields_[f.count_] = line.substr(start, end - start);
    ++f.count_;
    start = end + 1;
  };
  size_t at = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, one bit per comma: a source's line holds a dozen short fields, and
  // a search per field cost more than the fields.
  const __m128i comma = _mm_set1_epi8(',');
  for (; at + 16 <= line.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
    for (auto commas = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)));
         commas != 0; commas &= commas - 1) {
      fieldUpTo(at + static_cast<size_t>(std::countr_zero(commas)));
    }
  }
#endif
  for (; at < line.size(); ++at) {
    if (line[at] == ',') fieldUpTo(at);
  }
  fieldUpTo(line.size());
  return f;
}

Error FieldError(std::string_view name, std::string_view field, std::string_view what) {
  std::string m(name);
  m += ": ";
  m += Quote(field);
  m += ' ';
  m += what;
  return Error(std::move(m));
}

namespace {

// Every power of ten up to 1e22 is a double exactly.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Every integer up to 2^53 is a double exactly.
constexpr uint64_t kExactIntegers = uint64_t{1} << 53;
// Every integer of this many decimal digits fits in 63 bits, signed or not.
constexpr size_t kSafeDigits = 18;

}  // namespace

Result<double> ReadDecimal(std::string_view field, std::string_view name) {
  const char* p = field.data();
  const char* const end = p + field.size();
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  // The digits as one integer, exact while there are at most kSafeDigits of them.
  uint64_t mantissa = 0;
  const char* const first = p;
  while (p != end && IsDigit(*p)) mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
  size_t digits = static_cast<size_t>(p - first);
  size_t fractionDigits = 0;
  if (p != end && *p == '.') {
    const char* const point = ++p;
    while (p != end && IsDigit(*p)) mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
    fractionDigits = static_cast<size_t>(p - point);
    digits += fractionDigits;
  }
  if (digits == 0 || p != end) return FieldError(name, field, "is not a decimal number");
  if (digits > kSafeDigits) mantissa = kExactIntegers + 1;  // wrapped: not to be used
  if (mantissa <= kExactIntegers && fractionDigits < std::size(kPowersOfTen)) {
    // chronyd's %f forms, nine fraction digits at most: an exact integer divided by an exact
    // power of ten is rounded once, to the double nearest the decimal, which is what strtod
    // gives. The sign is applied after, so "-0.000" stays a negative zero as there.
    const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[fractionDigits];
    return negative ? -magnitude : magnitude;
  }
  // More significant digits than a double holds (RefTime's nanoseconds since 1970): the
  // shape is checked; ParseDouble gives the correctly rounded value in any locale.
  const auto value = ParseDouble(field);
  if (!value) return FieldError(name, field, "is not a decimal number");
  return *value;
}

Result<int64_t> ReadInteger(std::string_view field, std::string_view name, int64_t min,
                            int64_t max) {
  const auto outOfRange = [&] {
    return FieldError(name, field,
                      "is out of range [" + std::to_string(min) + ", " + std::to_string(max) + "]");
  };
  const bool negative = !field.empty() && field[0] == '-';
  const std::string_view digits = field.substr(negative ? 1 : 0);
  if (digits.empty()) return FieldError(name, field, "is not an integer");
  int64_t magnitude = 0;
  if (digits.size() <= kSafeDigits) {
    for (char c : digits) {
      if (!IsDigit(c)) return FieldError(name, field, "is not an integer");
      magnitude = magnitude * 10 + (c - '0');
    }
  } else {
    for (char c : digits) {
      if (!IsDigit(c)) return FieldError(name, field, "is not an integer");
      if (magnitude > (INT64_MAX - (c - '0')) / 10) return outOfRange();
      magnitude = magnitude * 10 + (c - '0');
    }
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < min || value > max) return outOfRange();
  return value;
}

Result<int64_t> ReadOctal(std::string_view field, std::string_view name, int64_t max) {
  if (field.empty()) return FieldError(name, field, "is not an octal number");
  int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '7') return FieldError(name, field, "is not an octal number");
    value = value * 8 + (c - '0');
    if (value > max) return FieldError(name, field, "is out of range");
  }
  return value;
}

Result<uint32_t> ReadHex32(std::string_view field, std::string_view name) {
  if (field.size() != 8) return FieldError(name, field, "is not eight hexadecimal digits");
  uint32_t value = 0;
  for (char c : field) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return FieldError(name, field, "is not eight hexadecimal digits");
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

Result<std::string> ReadName(std::string_view field, std::string_view name) {
  if (field.empty()) return FieldError(name, field, "is empty");
  return utf8::Valid(field) ? std::string(field) : utf8::Repair(field);
}

}  // namespace sg::chrony
