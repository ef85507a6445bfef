#include "prom/quote.h"

#include <gtest/gtest.h>

#include <string_view>

namespace sg::prom {
namespace {

TEST(Quote, EscapesEveryControlCharacter) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"a\"b\\c\nd\te\x01\xc3\xa9\xff", "\"a\\\"b\\\\c\\nd\\te\\x01\xc3\xa9\\xff\""},
      {"\x1b[31m\r\x7f~", "\"\\x1b[31m\\r\\x7f~\""},
      // C1: U+0080, U+0085 (next line), U+009F; U+00A0 after them is no control character.
      {"\xc2\x80|\xc2\x85|\xc2\x9f|\xc2\xa0", "\"\\u0080|\\u0085|\\u009f|\xc2\xa0\""},
      // U+2028 and U+2029 end lines; their neighbours U+2027 and U+202A pass.
      {"\xe2\x80\xa7\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa",
       "\"\xe2\x80\xa7\\u2028\\u2029\xe2\x80\xaa\""},
      // A C1 or separator lead without its continuation is an invalid byte.
      {"\xc2\xe2\x80", "\"\\xc2\\xe2\\x80\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out);
}

}  // namespace
}  // namespace sg::prom
