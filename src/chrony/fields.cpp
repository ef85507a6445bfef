#include "chrony/fields.h"

#include <cstdint>
#include <string>

#include "base/ascii.h"
#include "base/number.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace sg::chrony {

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

Error FieldError(std::string_view name, std::string_view field, std::string_view what) {
  std::string m(name);
  m += ": ";
  m += Quote(field);
  m += ' ';
  m += what;
  return Error(std::move(m));
}

Result<double> ReadDecimal(std::string_view field, std::string_view name) {
  size_t i = field.empty() || (field[0] != '-' && field[0] != '+') ? 0 : 1;
  size_t digits = 0;
  while (i < field.size() && IsDigit(field[i])) ++i, ++digits;
  if (i < field.size() && field[i] == '.') {
    ++i;
    while (i < field.size() && IsDigit(field[i])) ++i, ++digits;
  }
  if (digits == 0 || i != field.size()) return FieldError(name, field, "is not a decimal number");
  // The shape is checked; ParseDouble gives the correctly rounded value in any locale.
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
  for (char c : digits) {
    if (!IsDigit(c)) return FieldError(name, field, "is not an integer");
    if (magnitude > (INT64_MAX - (c - '0')) / 10) return outOfRange();
    magnitude = magnitude * 10 + (c - '0');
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
