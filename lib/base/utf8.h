#pragma once

// UTF-8 decoding shared by every layer that looks at text from outside: well-formed sequences
// only (no overlong forms, no surrogates, nothing past U+10FFFF).

#include <cstddef>
#include <string>
#include <string_view>

namespace sg::utf8 {

/// Decodes the code point at the start of `s` (non-empty) into `*rune`; returns its length in
/// bytes, or 0 when `s` does not start with a well-formed sequence.
inline size_t Decode(std::string_view s, char32_t* rune) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  *rune = c;
  return n;
}

/// Length of the well-formed sequence at the start of `s` (non-empty), or 0.
inline size_t SequenceLength(std::string_view s) {
  char32_t rune = 0;
  return Decode(s, &rune);
}

/// True when all of `s` is well-formed UTF-8.
inline bool Valid(std::string_view s) {
  while (!s.empty()) {
    const size_t n = static_cast<unsigned char>(s[0]) < 0x80 ? 1 : SequenceLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

/// `s` with each maximal run of bytes that are not well-formed UTF-8 replaced by one U+FFFD, so
/// that text from outside can become a label value while keeping every readable character.
inline std::string Repair(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inInvalidRun = false;
  while (!s.empty()) {
    if (const size_t n = SequenceLength(s); n > 0) {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
      inInvalidRun = false;
      continue;
    }
    if (!inInvalidRun) out += "\xEF\xBF\xBD";
    inInvalidRun = true;
    s.remove_prefix(1);
  }
  return out;
}

/// Length of the white-space character at the start of `s` (non-empty): the ASCII ones
/// (space, \t, \n, \v, \f, \r) and Unicode's White_Space set (U+0085, U+00A0, U+1680,
/// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000); 0 for anything else.
inline size_t SpaceLength(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  char32_t r = 0;
  const size_t n = Decode(s, &r);
  const bool space = r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) ||
                     r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
  return n > 0 && space ? n : 0;
}

}  // namespace sg::utf8
