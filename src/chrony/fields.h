#pragma once

// The fields of chronyc's CSV lines: chronyc writes them with printf, without quoting, so a field
// is what lies between two commas and every number has exactly one spelling.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sg::chrony {

/// The fields of one line, viewing the line's own bytes. Every table has at most 14 fields, so
/// they are kept in place rather than on the heap: a scrape reads a line per source.
class Fields {
 public:
  /// As many as the widest table has, and room to spare.
  static constexpr size_t kCapacity = 16;

  /// How many fields the line has, also when there are more than kCapacity.
  size_t size() const { return count_; }
  /// The i-th field; `i` < min(size(), kCapacity).
  std::string_view operator[](size_t i) const { return fields_[i]; }

 private:
  friend Fields SplitFields(std::string_view line);
  std::array<std::string_view, kCapacity> fields_;
  size_t count_ = 0;
};

/// The fields of `line`, split at every comma (a line without a comma is one field).
Fields SplitFields(std::string_view line);

/// A fixed-point decimal as printf's %f writes it: an optional sign, digits, optionally a point
/// and digits. "nan", "inf" and exponents are refused: chronyd never prints them, and a value
/// that is not a number would make every comparison on it silently false.
Result<double> ReadDecimal(std::string_view field, std::string_view name);

/// A decimal integer (an optional '-' in front) within [min, max].
Result<int64_t> ReadInteger(std::string_view field, std::string_view name, int64_t min,
                            int64_t max);

/// Octal digits whose value is within [0, max].
Result<int64_t> ReadOctal(std::string_view field, std::string_view name, int64_t max);

/// Exactly eight hexadecimal digits.
Result<uint32_t> ReadHex32(std::string_view field, std::string_view name);

/// A source's name: not empty, repaired to valid UTF-8.
Result<std::string> ReadName(std::string_view field, std::string_view name);

/// "<name>: <quoted field> <what is wrong>".
Error FieldError(std::string_view name, std::string_view field, std::string_view what);

}  // namespace sg::chrony
