#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace sg {
namespace {

constexpr QuoteStyle kMessage{};
constexpr QuoteStyle kNamedControls{ControlEscapes::kAll, HighBytes::kVerbatim};
constexpr QuoteStyle kBytes{ControlEscapes::kHex, HighBytes::kHex};
constexpr QuoteStyle kAsciiOnly{ControlEscapes::kHex, HighBytes::kVerbatim};

TEST(Quote, EscapesAsTheStyleSays) {
  using namespace std::string_view_literals;
  struct Case {
    QuoteStyle style;
    std::string_view in, out;
  } cases[] = {
      {kMessage, "", R"("")"},
      {kMessage, "a\"b\\c\nd\te\x01\xc3\xa9\xff", "\"a\\\"b\\\\c\\nd\\te\\x01\xc3\xa9\\xff\""},
      {kMessage, "\x1b[31m\r\x7f~", R"("\x1b[31m\r\x7f~")"},
      {kMessage, "\a\b\f\v", R"("\x07\x08\x0c\x0b")"},
      {kMessage, "nul\0"sv, R"("nul\x00")"},
      // C1: U+0080, U+0085 (next line), U+009F; U+00A0 after them is no control character.
      {kMessage, "\xc2\x80|\xc2\x85|\xc2\x9f|\xc2\xa0", "\"\\u0080|\\u0085|\\u009f|\xc2\xa0\""},
      // U+2028 and U+2029 end lines; their neighbours U+2027 and U+202A pass.
      {kMessage, "\xe2\x80\xa7\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa",
       "\"\xe2\x80\xa7\\u2028\\u2029\xe2\x80\xaa\""},
      // A C1 or separator lead without its continuation is an invalid byte, as are overlong
      // forms and surrogates.
      {kMessage, "\xc2\xe2\x80", R"("\xc2\xe2\x80")"},
      {kMessage, "\xc0\xaf\xed\xa0\x80", R"("\xc0\xaf\xed\xa0\x80")"},
      {kMessage, "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},

      {kNamedControls, "say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {kNamedControls, "\t\r\a\b\f\v\n", R"("\t\r\a\b\f\v\n")"},
      {kNamedControls, "\x01\x1f\x7f\0"sv, R"("\x01\x1f\x7f\x00")"},
      {kNamedControls, "h\xc3\xa9llo \xff \xc2\x85", "\"h\xc3\xa9llo \xff \xc2\x85\""},

      {kBytes, "1\xc2\xb5s\n\"", R"("1\xc2\xb5s\x0a\"")"},
      {kBytes, "\x7f~ \\", R"("\x7f~ \\")"},

      {kAsciiOnly, "%\x01\t\x7f\xc3\xa9\xff\"", "\"%\\x01\\x09\\x7f\xc3\xa9\xff\\\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in, c.style), c.out) << Quote(c.in);
    std::string appended = "k=";
    AppendQuoted(appended, c.in, c.style);
    EXPECT_EQ(appended, "k=" + std::string(c.out)) << Quote(c.in);
  }
}

}  // namespace
}  // namespace sg
