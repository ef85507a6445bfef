#pragma once

// ASCII character classes and case folding that no locale can change. Bytes from 0x80 up are
// never letters, digits or space here, and folding leaves them as they are.

#include <string_view>

namespace sg {

/// 0-9.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
/// A-Z.
constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
/// a-z.
constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
/// A-Z and a-z.
constexpr bool IsAlpha(char c) { return IsUpper(c) || IsLower(c); }
/// 0-9, A-F and a-f.
constexpr bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
/// Space, \t, \n, \v, \f and \r.
constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// The value of a hexadecimal digit in either case, or -1.
constexpr int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// A-Z folded to a-z; anything else as it is.
constexpr char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
/// a-z folded to A-Z; anything else as it is.
constexpr char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

/// True when `a` and `b` are the same text but for the case of ASCII letters.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

}  // namespace sg
