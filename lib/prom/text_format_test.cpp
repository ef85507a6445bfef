/*
 * Tests the text format: escaping of help and label values, the words for infinities, NaN and
 * negative zero, and every path through the word scan and the overlapping copies. The last test
 * checks that TextWriter, reusing label pairs across families through WriteFamilies, writes
 * exactly what AppendText writes for each family alone.
 */
#include "prom/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "prom/exposition.h"
#include "prom/registry.h"
#include "prom/test_support.h"

namespace sg::prom {
namespace {

using testutil::FixedCollector;
using testutil::Sample;

TEST(TextFormat, EscapesHelpAndLabelValuesAndWritesSpecialValues) {
  auto labelled = NewDesc("ntp_b", "Back\\slash and\nnewline", {"server", "refid"});
  auto plain = NewDesc("ntp_a", "", {});
  FixedCollector c({
      Sample(labelled, ValueType::kGauge, std::numeric_limits<double>::infinity(),
             {"q\"uote", "back\\slash\nnl"}),
      Sample(labelled, ValueType::kGauge, -std::numeric_limits<double>::infinity(), {"a", "b"}),
      Sample(labelled, ValueType::kGauge, std::nan(""), {"b", "b"}),
      // What ntpq's -0.000 reads as.
      Sample(labelled, ValueType::kGauge, -0.0, {"c", "b"}),
      Sample(plain, ValueType::kCounter, 1e6),
  });
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  const Gathered g = reg.Gather();
  ASSERT_TRUE(g.errors.empty());
  std::string text;
  for (const Family& f : g.families) AppendText(text, f);
  // Families come out sorted by name, and samples by their values in label-name order (refid, then
  // server). So refid "b" sorts before "back…", and help escapes backslash and line feed but not
  // quotes.
  EXPECT_EQ(text,
            "# HELP ntp_a \n"
            "# TYPE ntp_a counter\n"
            "ntp_a 1e+06\n"
            "# HELP ntp_b Back\\\\slash and\\nnewline\n"
            "# TYPE ntp_b gauge\n"
            "ntp_b{refid=\"b\",server=\"a\"} -Inf\n"
            "ntp_b{refid=\"b\",server=\"b\"} NaN\n"
            "ntp_b{refid=\"b\",server=\"c\"} 0\n"
            "ntp_b{refid=\"back\\\\slash\\nnl\",server=\"q\\\"uote\"} +Inf\n");
}

// Label values of every length up to past four words, clean or with a byte to escape at the
// start, in the middle or at the end: the writer scans words (the last one overlapping) and
// copies short texts in overlapping pieces, and each length takes another path through both.
TEST(TextFormat, EscapesEveryByteOfValuesOfAnyLength) {
  // The expected escaping, byte by byte: backslash and double quote get a backslash, and a line
  // feed becomes \n.
  auto escaped = [](std::string_view v) {
    std::string out;
    for (char c : v) {
      if (c == '\\' || c == '"') out += '\\';
      out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
  };
  // The expected lines follow std::set order, which the gather's sort of label values must match;
  // the set also drops repeated values.
  std::set<std::string> values;
  // Lengths 0 to 40 reach every CopyBytes range (under 4, 4 to 7, 8 to 16, 17 to 32 and over 32)
  // and leave word-scan tails of every size.
  for (size_t n = 0; n <= 40; ++n) {
    const std::string clean(n, 'x');
    values.insert(clean);
    for (size_t at : {size_t{0}, n / 2, n - 1}) {
      // For n of 0, n - 1 wraps around, so the loop stops before any position is used and only the
      // empty value is tested.
      if (n == 0) break;
      for (char c : {'"', '\\', '\n'}) {
        std::string v = clean;
        v[at] = c;
        values.insert(v);
      }
    }
  }
  // A help text ending in a backslash puts the byte to escape in the final, overlapping word.
  auto desc = NewDesc("ntp_v", "help ending in a back\\slash", {"v"});
  std::vector<ConstMetric> samples;
  for (const std::string& v : values) samples.push_back(Sample(desc, ValueType::kGauge, 1, {v}));
  FixedCollector c(std::move(samples));
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  const Gathered g = reg.Gather();
  ASSERT_TRUE(g.errors.empty());
  std::string want =
      "# HELP ntp_v help ending in a back\\\\slash\n"
      "# TYPE ntp_v gauge\n";
  for (const std::string& v : values) want += "ntp_v{v=\"" + escaped(v) + "\"} 1\n";
  std::string text;
  for (const Family& f : g.families) AppendText(text, f);
  EXPECT_EQ(text, want);
}

TEST(TextWriter, ReusesLabelPairsOnlyForTheSameValuesUnderTheSameNames) {
  const auto l = NewDesc("f", "h", {"l"});
  const auto m = NewDesc("f", "h", {"m"});
  const auto kl = NewDesc("f", "h", {"k", "l"});
  const auto lk = NewDesc("f", "h", {"l", "k"});
  const auto bare = NewDesc("f", "h", {});
  // `b` holds a quote, a line feed and a backslash, so a copied block must carry escaped text.
  // `a_copy` equals `a` in content only; reuse goes by identity of the set, so it must be written
  // anew.
  const SharedLabelValues a = testutil::Share({"a"}), b = testutil::Share({"b\"q\n\\"}),
                          c = testutil::Share({"c"}), a_copy = testutil::Share({"a"}),
                          xy = testutil::Share({"x", "y"}), none = testutil::Share({});
  struct Sent {
    const std::shared_ptr<const Desc>* desc;
    const SharedLabelValues* labels;
  };
  using Samples = std::vector<Sent>;
  // Each case lists families of (descriptor, label set) samples, plus one line that shows the
  // case's point in the joined output.
  const struct {
    std::string_view why;
    std::vector<Samples> families;
    // A line the response must hold.
    std::string_view line;
  } cases[] = {
      {"the same sets in the same places",
       {{{&l, &a}, {&l, &b}, {&l, &c}}, {{&l, &a}, {&l, &b}, {&l, &c}}},
       "f1{l=\"b\\\"q\\n\\\\\"} 2\n"},
      {"the same sets under another label name",
       {{{&l, &a}, {&l, &b}}, {{&m, &a}, {&m, &b}}},
       "f1{m=\"a\"} 1\n"},
      {"other sets in the same places",
       {{{&l, &a}, {&l, &b}}, {{&l, &a_copy}, {&l, &c}}, {{&l, &c}, {&l, &a}}},
       "f2{l=\"c\"} 1\n"},
      {"families of other lengths",
       {{{&l, &a}}, {{&l, &a}, {&l, &b}, {&l, &c}}, {{&l, &b}}, {{&l, &a}, {&l, &c}}},
       "f3{l=\"c\"} 2\n"},
      {"two label names, declared either way",
       {{{&kl, &xy}}, {{&kl, &xy}}, {{&lk, &xy}}},
       "f2{k=\"y\",l=\"x\"} 1\n"},
      {"label names that change within a family",
       {{{&l, &a}, {&m, &b}}, {{&m, &a}, {&m, &b}}, {{&l, &a}, {&l, &b}}},
       "f1{m=\"a\"} 1\n"},
      {"no labels", {{{&bare, &none}}, {{&bare, &none}}, {{&l, &a}}}, "f1 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<Family> families;
    for (const Samples& samples : c.families) {
      Family f;
      f.type = ValueType::kGauge;
      // The family's own descriptor gives it the name f0, f1, … by position, so the expected lines
      // name which family they belong to.
      f.desc = NewDesc("f" + std::to_string(families.size()), "h", {});
      for (const Sent& s : samples) {
        // A sample's value is its place in the family plus one, so for example "f3{l=\"c\"} 2" is
        // the second sample of the fourth family.
        f.metrics.push_back(testutil::Must(NewConstMetricShared(
            *s.desc, ValueType::kGauge, static_cast<double>(f.metrics.size() + 1), *s.labels)));
      }
      families.push_back(std::move(f));
    }
    // Each family on its own, so with nothing to reuse.
    std::string want;
    // AppendText builds a new TextWriter on each call, so this reference reuses nothing; the
    // shared writer must match it byte for byte.
    for (const Family& f : families) AppendText(want, f);
    testutil::FakeSink sink;
    ASSERT_TRUE(WriteFamilies(families, Format::kText, Encoding::kIdentity, sink));
    EXPECT_EQ(sink.body, want);
    // Matching alone would pass with no reuse at all; the named line confirms the output holds the
    // lines the case is about.
    EXPECT_NE(sink.body.find(c.line), std::string::npos) << sink.body;
  }
}

}  // namespace
}  // namespace sg::prom
