/*
 * Tests the name checks and descriptors: a table pairs each candidate name with whether it is a
 * valid metric name and label name, a descriptor's label order and validity are checked, and a
 * table of byte strings pins which UTF-8 sequences ValidUtf8 accepts.
 */
#include "prom/desc.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"

namespace sg::prom {
namespace {

TEST(Names, ClassicMetricAndLabelNames) {
  struct Case {
    std::string_view name;
    bool metric, label;
  } cases[] = {
      {"ntp_offset_seconds", true, true},
      {"_x", true, true},
      {"a0", true, true},
      // Colons belong to metric names (recording rules), never to label names.
      {"job:ntp_offset:avg", true, false},
      {":", true, false},
      {"0a", false, false},
      {"", false, false},
      {"a-b", false, false},
      {"a b", false, false},
      {"\xc3\xa9", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidMetricName(c.name), c.metric) << Quote(c.name);
    EXPECT_EQ(ValidLabelName(c.name), c.label) << Quote(c.name);
  }
}

TEST(Desc, OrdersLabelNamesByBytesAndChecksEveryName) {
  // Sorted as bytes the names are "Refid" (1), "_a" (2), "refid" (3), "server" (0), which gives
  // the expected order.
  const Desc d("ntp_x", "help", {"server", "Refid", "_a", "refid"});
  // Upper case before "_" before lower case, as bytes compare.
  EXPECT_EQ(d.label_order(), (std::vector<size_t>{1, 2, 3, 0}));
  EXPECT_TRUE(d.valid_names());
  // One bad label name is enough: "not:ok" has a colon, which label names never allow.
  EXPECT_FALSE(Desc("ntp:x", "h", {"ok", "not:ok"}).valid_names());
  // A hyphen makes the metric name invalid even with no labels.
  EXPECT_FALSE(Desc("ntp-x", "h", {}).valid_names());
}

TEST(ValidUtf8, RejectsMalformedSequences) {
  struct Case {
    std::string_view s;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\xc3", false},
      {"\xc0\xaf", false},
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"a\x80z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.s), c.valid) << Quote(c.s);
}

}  // namespace
}  // namespace sg::prom
