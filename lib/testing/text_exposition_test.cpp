/*
 * Runs ParseTextExposition on one body that covers escapes, special values, timestamps, comments
 * and a family opened by a sample alone. A second test runs it on a table of malformed bodies,
 * each paired with the exact message naming its 1-based line.
 */
#include "testing/text_exposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sg::testutil {
namespace {

TEST(ParseTextExposition, ReadsFamiliesWithEscapesAndSpecialValues) {
  // C++ escaping doubles again: the help text reaches the parser as Back\\slash and\nnewline
  // "quoted", which unescapes to one backslash and a line feed, while the quotes in HELP stay
  // plain characters.
  const auto got = ParseTextExposition(
      "# HELP a_total Back\\\\slash and\\nnewline \"quoted\"\n"
      "# TYPE a_total counter\n"
      "a_total{b=\"q\\\"uote\",a=\"back\\\\slash\\nnl\"} 1e+06\n"
      "a_total{a=\"\",} -Inf 1700000000\n"
      "# a comment\n"
      "# HELP b \n"
      "# TYPE b gauge\n"
      "b NaN\n"
      "b{x=\"}{,\"} +Inf\n"
      "b -0\n"
      "c:d  \t.5\n"
      "# TYPE e untyped\n"
      "# HELP e  two  blanks \n");
  ASSERT_TRUE(got.ok()) << got.error().message();
  const auto& f = *got;
  // Four families result: a_total, b, c:d opened by its sample alone, and e, which has HELP and
  // TYPE but no samples.
  ASSERT_EQ(f.size(), 4u);

  EXPECT_EQ(f[0].name, "a_total");
  EXPECT_EQ(f[0].help, "Back\\slash and\nnewline \"quoted\"");
  EXPECT_EQ(f[0].type, "counter");
  ASSERT_EQ(f[0].samples.size(), 2u);
  using Labels = std::vector<std::pair<std::string, std::string>>;
  // Labels keep their written order, b before a; the second sample also shows that a trailing
  // comma before } is accepted.
  EXPECT_EQ(f[0].samples[0].labels, (Labels{{"b", "q\"uote"}, {"a", "back\\slash\nnl"}}));
  EXPECT_EQ(f[0].samples[0].value, 1e6);
  EXPECT_FALSE(f[0].samples[0].timestamp);
  EXPECT_EQ(f[0].samples[1].labels, (Labels{{"a", ""}}));
  EXPECT_EQ(f[0].samples[1].value, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(f[0].samples[1].timestamp, 1700000000);

  EXPECT_EQ(f[1].name, "b");
  EXPECT_TRUE(f[1].hasHelp);
  // "# HELP b " has one blank after the name, which the parser drops as the separator, leaving
  // empty help with hasHelp set.
  EXPECT_EQ(f[1].help, "");
  EXPECT_EQ(f[1].type, "gauge");
  ASSERT_EQ(f[1].samples.size(), 3u);
  EXPECT_TRUE(std::isnan(f[1].samples[0].value));
  EXPECT_EQ(f[1].samples[1].labels, (Labels{{"x", "}{,"}}));
  EXPECT_EQ(f[1].samples[1].value, std::numeric_limits<double>::infinity());
  // "-0" is read by from_chars as 0 and then negated, so the sign bit shows that the minus sign
  // was kept.
  EXPECT_TRUE(std::signbit(f[1].samples[2].value));

  // A sample of another name opens an untyped family without help.
  EXPECT_EQ(f[2].name, "c:d");
  EXPECT_FALSE(f[2].hasHelp);
  EXPECT_EQ(f[2].type, "untyped");
  // The blanks and tab before .5 are skipped, and a value may start with a dot.
  EXPECT_EQ(f[2].samples.at(0).value, 0.5);

  EXPECT_EQ(f[3].name, "e");
  // Only the first blank after the name separates it from the text, so the leading and trailing
  // blanks that follow are kept.
  EXPECT_EQ(f[3].help, " two  blanks ");
  EXPECT_TRUE(f[3].samples.empty());
}

TEST(ParseTextExposition, RefusesMalformedLines) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {"a 1", "line 1: no line feed at the end"},
      {"a 1\n{x=\"1\"} 2\n", "line 2: no metric name"},
      {"1a 1\n", "line 1: no metric name"},
      {"a{1=\"x\"} 1\n", "line 1: bad label name"},
      {"a{x=1} 1\n", "line 1: no =\" after a label name"},
      {"a{x=\"1} 1\n", "line 1: unterminated label value"},
      {"a{x=\"\\t\"} 1\n", "line 1: bad escape in a label value"},
      {"a{x=\"1\" y=\"2\"} 1\n", "line 1: no , or } after a label value"},
      {"a{x=\"1\",x=\"2\"} 1\n", "line 1: label x twice"},
      {"a{x=\"1\"}1\n", "line 1: no blank before the value"},
      {"a\n", "line 1: no blank before the value"},
      {"a 1x\n", "line 1: bad value"},
      {"a 0x10\n", "line 1: bad value"},
      {"a +nan\n", "line 1: bad value"},
      {"a --1\n", "line 1: bad value"},
      {"a 1e999\n", "line 1: bad value"},
      {"a 1 2.5\n", "line 1: bad timestamp"},
      {"# HELP a x\\ty\n", "line 1: bad escape in the help text"},
      {"# HELP a x\\\n", "line 1: bad escape in the help text"},
      {"# HELP a-b x\n", "line 1: bad metric name"},
      {"# TYPE a gauges\n", "line 1: unknown type"},
      {"# HELP a x\n# HELP a y\n", "line 2: a second HELP line"},
      {"# TYPE a gauge\n# TYPE a counter\n", "line 2: a second TYPE line"},
      {"a 1\n# HELP a x\n", "line 2: HELP or TYPE after the samples"},
      {"a 1\nb 2\na 3\n", "line 3: a second family named a"},
      {"# HELP a x\nb 1\n# TYPE a gauge\n", "line 3: a second family named a"},
  };
  // Each body must fail at its first bad line. For example, "a 1e999" fails because from_chars
  // reports the value out of range, and "a +nan" fails because only inf takes a sign, leaving
  // "nan" to be refused as not starting with a digit or dot.
  for (const auto& c : cases) {
    const auto got = ParseTextExposition(c.body);
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_EQ(got.error().message(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace sg::testutil
