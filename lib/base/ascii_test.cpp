/*
 * Checks the ASCII helpers over every byte value and over edge cases: each class holds exactly its
 * characters, hex values and case folding stop at the letters' edges, and equality ignoring case
 * folds ASCII letters only, in both argument orders.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace sg {
namespace {

TEST(Ascii, ClassesCoverExactlyTheirCharacters) {
  std::string digits, alpha, hex, space, upper, lower;
  for (int i = 0; i < 256; ++i) {
    // Every byte is tried, those from 0x80 up included, and each class collects its bytes in
    // ascending order, which the expected strings follow: \t..\r before ' '.
    const char c = static_cast<char>(i);
    if (IsDigit(c)) digits += c;
    if (IsAlpha(c)) alpha += c;
    if (IsHexDigit(c)) hex += c;
    if (IsSpace(c)) space += c;
    if (IsUpper(c)) upper += c;
    if (IsLower(c)) lower += c;
  }
  EXPECT_EQ(digits, "0123456789");
  EXPECT_EQ(upper, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(lower, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(alpha, upper + lower);
  EXPECT_EQ(hex, "0123456789ABCDEFabcdef");
  EXPECT_EQ(space, "\t\n\v\f\r ");
}

TEST(Ascii, HexValuesAndCaseFolding) {
  // '@' and '[' sit just outside A-Z, '`' and '{' just outside a-z, and '\xc3' lies above 0x7F, so
  // each row probes an edge.
  struct Case {
    char c;
    int hex;
    char lower, upper;
  } cases[] = {
      {'0', 0, '0', '0'},  {'9', 9, '9', '9'},  {'a', 10, 'a', 'A'},          {'F', 15, 'f', 'F'},
      {'g', -1, 'g', 'G'}, {'Z', -1, 'z', 'Z'}, {'@', -1, '@', '@'},          {'[', -1, '[', '['},
      {'`', -1, '`', '`'}, {'{', -1, '{', '{'}, {'\xc3', -1, '\xc3', '\xc3'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexDigitValue(c.c), c.hex) << c.c;
    EXPECT_EQ(ToLower(c.c), c.lower) << c.c;
    EXPECT_EQ(ToUpper(c.c), c.upper) << c.c;
  }
}

TEST(Ascii, EqualsIgnoreCaseFoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"NaN", "nan", true},
      {"INFINITY", "infinity", true},
      {"inf", "infinity", false},
      {"100-continue", "100-Continue", true},
      {"a@", "A`", false},
      {"\xc3\xa9", "\xc3\x89", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace sg
