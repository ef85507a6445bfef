// Byte sizes (max_size): a text parses to a size or to one of the three error forms, never to a
// crash. An accepted size agrees with a reference reading of the same text (strtod and the
// powers of the units), and its re-formats (plain digits; the number of whole units with the
// unit in either case) parse back to the same size.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "logger/bytesize.h"

namespace {

// The unit's multiplier, or 0 for a text that is no unit.
double Multiplier(std::string unit) {
  for (char& c : unit) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (unit.ends_with('b')) unit.pop_back();
  if (unit.empty()) return 1;
  static constexpr std::string_view kPrefixes = "kmgtpe";
  const size_t power = kPrefixes.find(unit[0]) + 1;
  if (power == 0) return 0;
  if (unit.size() == 1) return std::pow(1000.0, static_cast<double>(power));
  if (unit.size() == 2 && unit[1] == 'i') return std::ldexp(1.0, 10 * static_cast<int>(power));
  return 0;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ParsesTo(const std::string& text, uint64_t want) {
  const auto got = sg::logger::ParseByteSize(text);
  return got.ok() && *got == want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = sg::logger::ParseByteSize(text);
  if (!got.ok()) {
    const std::string& m = got.error().message();
    FUZZ_CHECK(m.starts_with("parsing \"") || m.starts_with("unhandled size name: ") ||
               m == "too large: " + std::string(text));
    return 0;
  }
  const uint64_t bytes = *got;

  // The reference: a number of ASCII digits, points and commas, then a unit between blanks.
  const size_t numberEnd = text.find_first_not_of("0123456789.,");
  std::string number;
  for (char c : text.substr(0, numberEnd)) {
    if (c != ',') number += c;
  }
  std::string_view unit = numberEnd == std::string_view::npos ? "" : text.substr(numberEnd);
  while (!unit.empty() && sg::utf8::SpaceLength(unit) > 0) {
    unit.remove_prefix(sg::utf8::SpaceLength(unit));
  }
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (size_t n = 1; n <= 3 && n <= unit.size(); ++n) {
      if (sg::utf8::SpaceLength(unit.substr(unit.size() - n)) == n) {
        unit.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  const double multiplier = Multiplier(std::string(unit));
  FUZZ_CHECK(multiplier != 0);
  FUZZ_CHECK(bytes == static_cast<uint64_t>(std::strtod(number.c_str(), nullptr) * multiplier));

  FUZZ_CHECK(ParsesTo(std::to_string(bytes), bytes));
  static constexpr std::string_view kUnits[] = {"k", "m", "g", "t", "p", "e"};
  uint64_t binary = bytes, decimal = bytes;
  for (std::string_view u : kUnits) {
    // Whole units only, and few enough of them to be exact in a double.
    if (binary % 1024 == 0 && binary / 1024 < (uint64_t{1} << 53)) {
      binary /= 1024;
      const std::string lower = std::string(u) + "ib";
      FUZZ_CHECK(ParsesTo(std::to_string(binary) + lower, bytes));
      FUZZ_CHECK(ParsesTo(std::to_string(binary) + " " + Upper(lower), bytes));
    } else {
      binary = 1;  // no larger binary unit divides it either
    }
    if (decimal % 1000 == 0 && decimal / 1000 < (uint64_t{1} << 53)) {
      decimal /= 1000;
      FUZZ_CHECK(ParsesTo(std::to_string(decimal) + std::string(u), bytes));
      FUZZ_CHECK(ParsesTo(std::to_string(decimal) + "\t" + Upper(u) + "B ", bytes));
    } else {
      decimal = 1;
    }
  }
  return 0;
}
