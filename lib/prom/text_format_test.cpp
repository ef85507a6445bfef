#include "prom/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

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

}  // namespace
}  // namespace sg::prom
