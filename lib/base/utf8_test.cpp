#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/quote.h"

namespace sg::utf8 {
namespace {

TEST(Utf8, RepairReplacesEachInvalidRunWithOneReplacementCharacter) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"ntp1.example.org", "ntp1.example.org"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x95\x90 clock", "\xF0\x9F\x95\x90 clock"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"a\xFF\xFE\xFD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // one run, one replacement
      {"\xFF"
       "a\xFF",
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},              // cut short at the end
      {"\xC0\xAF", "\xEF\xBF\xBD"},          // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},      // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},      // a replacement character stays one
      {"a\0b"sv, "a\0b"sv},                  // NUL is valid UTF-8
  };
  for (const auto& c : cases) {
    const std::string repaired = Repair(c.in);
    EXPECT_EQ(repaired, c.out) << Quote(c.in);
    EXPECT_TRUE(Valid(repaired)) << Quote(c.in);
  }
}

}  // namespace
}  // namespace sg::utf8
