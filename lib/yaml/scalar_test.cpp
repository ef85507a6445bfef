// How scalars are typed: the YAML 1.1 plain forms, explicit tags, and what each type of field
// accepts.

#include "yaml/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "yaml/test_record.h"

namespace sg::yaml {
namespace {

// The cases pair near-misses with accepted forms, such as "oFF" with "Off". "08" is no octal
// integer, because 8 is no octal digit, so it resolves to !!float.
TEST(YamlScalar, PlainTextsResolveToTheirTags) {
  const struct {
    std::string text;
    std::string_view tag;
  } cases[] = {
      {"", detail::kNullTag},
      {"~", detail::kNullTag},
      {"NULL", detail::kNullTag},
      {"nULL", detail::kStrTag},
      {"yes", detail::kBoolTag},
      {"Off", detail::kBoolTag},
      {"oFF", detail::kStrTag},
      {"<<", detail::kMergeTag},
      {"0x1F", detail::kIntTag},
      {"-0b101", detail::kIntTag},
      {"0o17", detail::kIntTag},
      {"017", detail::kIntTag},
      {"1_000", detail::kIntTag},
      {"_1", detail::kStrTag},
      {"0x", detail::kStrTag},
      {"0b2", detail::kStrTag},
      {"08", detail::kFloatTag},
      {"0x1G", detail::kStrTag},
      {"99999999999999999999", detail::kIntTag},
      {"1.5", detail::kFloatTag},
      {"-.5", detail::kFloatTag},
      {"1.", detail::kFloatTag},
      {"1e3", detail::kFloatTag},
      {"1E-3", detail::kFloatTag},
      {"1e", detail::kStrTag},
      {".", detail::kStrTag},
      {"1.2.3", detail::kStrTag},
      {".inf", detail::kFloatTag},
      {"-.Inf", detail::kFloatTag},
      {".nan", detail::kFloatTag},
      {"-.nan", detail::kStrTag},
      {"+", detail::kStrTag},
      {"1h30m", detail::kStrTag},
      {"127.0.0.1", detail::kStrTag},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::ResolvePlain(c.text), c.tag) << c.text;
}

TEST(YamlScalar, NumberFormsGiveTheirValues) {
  const struct {
    std::string text;
    std::optional<int64_t> value;
  } ints[] = {
      {"0x1F", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"+12", 12},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"0x1_0000_0000_0000_0000", std::nullopt},
  };
  // Every text here has the integer form, so syntax holds for each, while the last two exceed
  // int64 and have no value.
  for (const auto& c : ints) {
    const detail::IntParse got = detail::ParseInt(c.text);
    EXPECT_TRUE(got.syntax) << c.text;
    EXPECT_EQ(got.value, c.value) << c.text;
  }

  const struct {
    std::string text;
    double value;
  } floats[] = {
      {"1.5", 1.5},   {"-2.25", -2.25}, {"1_0.5", 10.5},     {"1e3", 1000.0},
      {"5.E-1", 0.5}, {".5", 0.5},      {"+.Inf", INFINITY}, {"-.INF", -INFINITY},
  };
  // EXPECT_EQ compares the optional with a double, so a failed parse (nullopt) counts as unequal.
  for (const auto& c : floats) EXPECT_EQ(detail::ParseFloat(c.text), c.value) << c.text;
  // NaN equals nothing, itself included, so it is checked with isnan.
  EXPECT_TRUE(std::isnan(*detail::ParseFloat(".NaN")));
}

// The integer field takes floats cut toward zero (2.9 gives 2, -2.9 gives -2), and "09", which is
// no octal integer, reaches 9 as a float. "insecure: off" leaves the record at its defaults.
TEST(YamlScalar, FieldsTakeTheScalarsOfTheirType) {
  // Text fields keep the scalar as written, even when it would resolve to !!int or !!bool.
  const EditCase cases[] = {
      // Text fields take any scalar as written.
      {"address: 10\n", [](Record& r) { r.address = "10"; }},
      {"address: 0x1F\n", [](Record& r) { r.address = "0x1F"; }},
      {"address: yes\n", [](Record& r) { r.address = "yes"; }},
      {"address: '~'\n", [](Record& r) { r.address = "~"; }},
      {"address: \"a\\tb\"\n", [](Record& r) { r.address = "a\tb"; }},
      {"address: |\n  two\n  lines\n", [](Record& r) { r.address = "two\nlines\n"; }},
      // YAML 1.1 integers and floats into an integer field.
      {"port: 0x1F\n", [](Record& r) { r.port = 31; }},
      {"port: -0x10\n", [](Record& r) { r.port = -16; }},
      {"port: 0o17\n", [](Record& r) { r.port = 15; }},
      {"port: 017\n", [](Record& r) { r.port = 15; }},
      {"port: 0b101\n", [](Record& r) { r.port = 5; }},
      {"port: 1_000\n", [](Record& r) { r.port = 1000; }},
      {"port: +12\n", [](Record& r) { r.port = 12; }},
      {"port: 9223372036854775807\n", [](Record& r) { r.port = INT64_MAX; }},
      {"port: -9223372036854775808\n", [](Record& r) { r.port = INT64_MIN; }},
      {"port: 2.9\n", [](Record& r) { r.port = 2; }},
      {"port: -2.9\n", [](Record& r) { r.port = -2; }},
      {"port: 1e3\n", [](Record& r) { r.port = 1000; }},
      {"port: 09\n", [](Record& r) { r.port = 9; }},
      {"port: !!int 12\n", [](Record& r) { r.port = 12; }},
      // Booleans.
      {"insecure: yes\n", [](Record& r) { r.on = true; }},
      {"insecure: Y\n", [](Record& r) { r.on = true; }},
      {"insecure: ON\n", [](Record& r) { r.on = true; }},
      {"insecure: True\n", [](Record& r) { r.on = true; }},
      {"insecure: off\n", [](Record&) {}},
  };
  ExpectRecords(cases);
}

// The message names the resolved tag and the text, which is cut to seven characters and "..." when
// longer. 1e300 is a float beyond int64, .nan has no integer value, and an unknown explicit tag is
// refused as well.
TEST(YamlScalar, ScalarsOfAnotherTypeAreTypeErrors) {
  const ErrorCase cases[] = {
      {"port: true\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `true` into int64"},
      {"insecure: 1\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1` into bool"},
      {"port: 99999999999999999999\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9999999...` into int64"},
      {"port: 1e300\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `1e300` into int64"},
      {"port: .nan\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `.nan` into int64"},
      {"port: !custom 1\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !custom `1` into int64"},
  };
  ExpectErrors(cases);
}

}  // namespace
}  // namespace sg::yaml
