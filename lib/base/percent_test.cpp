/*
 * Runs FindMalformedEscape and PercentDecode over one table, so each text with a malformed escape
 * is also one that decoding refuses.
 */
#include "base/percent.h"

#include <gtest/gtest.h>

namespace sg {
namespace {

TEST(Percent, FindsTheFirstMalformedEscapeAndDecodesTheRest) {
  constexpr size_t npos = std::string_view::npos;
  struct Case {
    std::string_view in;
    size_t bad;
    std::optional<std::string> decoded;
  } cases[] = {
      {"", npos, ""},
      {"/metrics", npos, "/metrics"},
      {"/a%20b", npos, "/a b"},
      {"%2f%2F%41%7e", npos, "//A~"},
      {"%00%ff", npos, std::string("\0\xff", 2)},
      {"%25%32%30", npos, "%20"},
      {"%", 0, std::nullopt},
      {"a%4", 1, std::nullopt},
      {"ab%", 2, std::nullopt},
      {"%4g", 0, std::nullopt},
      {"%g4", 0, std::nullopt},
      {"%41%%41", 3, std::nullopt},
      {"%41 %zz %", 4, std::nullopt},
  };
  // "%25%32%30" decodes once to "%20" because output is not rescanned; "%41%%41" fails at 3, where
  // the next character is another '%'.
  for (const auto& c : cases) {
    EXPECT_EQ(FindMalformedEscape(c.in), c.bad) << c.in;
    EXPECT_EQ(PercentDecode(c.in), c.decoded) << c.in;
  }
}

}  // namespace
}  // namespace sg
