/*
 * Converts the text of an integer flag. `CheckFloatSyntax` accepts a decimal, or a hexadecimal
 * with a binary exponent, with single underscores after digits or the base prefix, or an
 * inf/infinity/nan word. It builds a copy with the underscores removed. `ParseInteger` parses that
 * copy with `ParseDouble` and then truncates to int64, saturating out-of-range values. Every
 * failure is reported in the "strconv.ParseFloat: parsing ..." form that the tests expect.
 */
#include "flags/number.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/number.h"
#include "base/quote.h"

namespace sg::flags::detail {
namespace {

bool IsDigit(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Compares `a` with the lower-case `b`, ignoring the case of ASCII letters in `a`.
bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

// "nan" is accepted only without a sign (i == 0), so "-nan" fails while "+Inf" passes.
std::optional<FloatLiteral> CheckFloatSyntax(std::string_view s) {
  FloatLiteral literal;
  std::string& clean = literal.text;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
  std::string_view body = s.substr(i);
  if (EqualsFold(body, "inf") || EqualsFold(body, "infinity") ||
      (i == 0 && EqualsFold(body, "nan"))) {
    literal.special = true;
    clean += body;
    return literal;
  }
  bool hex = false;
  char prev = '^';  // '^' start, '0' digit or base prefix, '_' underscore, '!' other
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    hex = true;
    clean += "0x";
    i += 2;
    prev = '0';
  }
  bool digits = false;
  bool dot = false;
  // An underscore must follow a digit or the base prefix: "1__0" and "_1" fail. Only the first dot
  // is part of the mantissa.
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (prev != '0') return std::nullopt;
      prev = '_';
      continue;
    }
    if (IsDigit(c, hex)) {
      digits = true;
      prev = '0';
    } else if (c == '.' && !dot) {
      if (prev == '_') return std::nullopt;
      dot = true;
      prev = '!';
    } else {
      break;
    }
    clean += c;
  }
  // Fails on "0x" or "." with no digits, and on a trailing underscore such as "1_".
  if (!digits || prev == '_') return std::nullopt;
  // Any character left over must be the exponent marker for the base: "abc" fails here. "1e" fails
  // below for lack of exponent digits.
  if (i < s.size()) {
    const char e = s[i];
    if (hex ? (e != 'p' && e != 'P') : (e != 'e' && e != 'E')) return std::nullopt;
    clean += e;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    bool exp_digits = false;
    prev = '^';
    for (; i < s.size(); ++i) {
      if (s[i] == '_') {
        if (prev != '0') return std::nullopt;
        prev = '_';
        continue;
      }
      if (!IsDigit(s[i], false)) return std::nullopt;
      exp_digits = true;
      prev = '0';
      clean += s[i];
    }
    if (!exp_digits || prev == '_') return std::nullopt;
  } else if (hex) {
    // So "0x10" fails, while "0x1p4" passes.
    return std::nullopt;  // a hexadecimal mantissa needs its binary exponent
  }
  return literal;
}

Result<int64_t> ParseInteger(std::string_view s) {
  auto fail = [&](const char* what) {
    std::string message = "strconv.ParseFloat: parsing ";
    message += Quote(s);
    message += ": ";
    message += what;
    return Error(std::move(message));
  };
  const std::optional<FloatLiteral> literal = CheckFloatSyntax(s);
  if (!literal) return fail("invalid syntax");
  const std::optional<double> parsed = ParseDouble(literal->text);
  if (!parsed) return fail("invalid syntax");
  const double v = *parsed;
  // A finite literal that overflows ("1e400") is out of range; an explicit "+Inf" is allowed
  // through.
  if (!literal->special && std::isinf(v)) return fail("value out of range");
  // Truncation toward zero; out-of-range values saturate, NaN gives 0.
  if (std::isnan(v)) return int64_t{0};
  // 2⁶³ is exactly representable as a double. Any v ≥ 2⁶³ therefore saturates to the maximum (1e30
  // does), while −2⁶³ itself still converts exactly.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (v < -kTwo63) return std::numeric_limits<int64_t>::min();
  // The cast truncates toward zero: 2.9 gives 2 and −2.9 gives −2.
  return static_cast<int64_t>(v);
}

}  // namespace sg::flags::detail
