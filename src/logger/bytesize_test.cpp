/*
 * Table-driven checks of ParseByteSize. One table lists accepted texts with their exact byte
 * counts and another lists rejected texts with their exact error messages. A 400-digit number then
 * checks the overflow message.
 */
#include "logger/bytesize.h"

#include <gtest/gtest.h>

namespace sg::logger {
namespace {

TEST(ParseByteSize, ReadsNumbersAndUnits) {
  // Commas are removed rather than read as a decimal mark, so "1,5MB" is 15 MB. "18eb" (1.8e19)
  // stays below 2^64. The long fraction underflows in from_chars and counts as 0 before the k
  // multiplier applies. The other-script spaces around "MB" are trimmed.
  const std::pair<std::string_view, uint64_t> cases[] = {
      {"10MB", 10'000'000},
      {"10 mb", 10'000'000},
      {"10M", 10'000'000},
      {"10MiB", 10'485'760},
      {"10", 10},
      {"0", 0},
      {"1,024 KiB", 1'048'576},
      {"1.5k", 1500},
      {"0.4 b", 0},
      {"1,5MB", 15'000'000},
      {".5kb", 500},
      {"5.", 5},
      {"2 gB\t", 2'000'000'000},
      {"2\u00a0MB\u3000\u0085", 2'000'000},
      {"1Gi", 1ull << 30},
      {"1 tib", 1ull << 40},
      {"3T", 3'000'000'000'000},
      {"1p", 1'000'000'000'000'000},
      {"1PiB", 1ull << 50},
      {"18eb", 18'000'000'000'000'000'000ull},
      {"15EiB", 15ull << 60},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000001k",
       0},
  };
  for (const auto& [text, want] : cases) {
    Result<uint64_t> got = ParseByteSize(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ParseByteSize, ExplainsFailures) {
  // In "1e3" the run stops at 'e', leaving the unit "e3". A leading space or minus sign leaves an
  // empty run. Other-script digits extend the run but fail ReadNumber, so they appear inside the
  // quotes. "20,000 PB" is 2e19, above 2^64.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"10 bytes", "unhandled size name: bytes"},
      {"10 KBs ", "unhandled size name: kbs"},
      {"1e3", "unhandled size name: e3"},
      {"MB", "parsing \"\": invalid syntax"},
      {"", "parsing \"\": invalid syntax"},
      {" 10MB", "parsing \"\": invalid syntax"},
      {"-1MB", "parsing \"\": invalid syntax"},
      {".", "parsing \".\": invalid syntax"},
      {",", "parsing \"\": invalid syntax"},
      {"1.2.3k", "parsing \"1.2.3\": invalid syntax"},
      {"\u0661\u0660MB", "parsing \"\u0661\u0660\": invalid syntax"},
      {"1\uFF10", "parsing \"1\uFF10\": invalid syntax"},
      {"16EiB", "too large: 16EiB"},
      {"18446744073709551616", "too large: 18446744073709551616"},
      {"20,000 PB", "too large: 20,000 PB"},
  };
  for (const auto& [text, want] : cases) {
    Result<uint64_t> got = ParseByteSize(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message(), want) << text;
  }
  // Four hundred nines exceed the double range, so ReadNumber reports "value out of range" with
  // the whole number quoted.
  std::string huge(400, '9');
  Result<uint64_t> got = ParseByteSize(huge);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "parsing \"" + huge + "\": value out of range");
}

}  // namespace
}  // namespace sg::logger
