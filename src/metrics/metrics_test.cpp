/*
 * Tests that NewMetrics builds the descriptor from its arguments and that collect and
 * collectShared each send one gauge sample with the given labels and value. It also tests that
 * invalid UTF-8 in label values is replaced rather than fatal, and that a wrong label count aborts
 * with the library's message. RecordingQueue keeps every sent sample for the checks.
 */
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/quote.h"

namespace sg::metrics {
namespace {

// Keeps samples in send order, so sent[0] is the first call's sample.
class RecordingQueue : public prom::MetricQueue {
 public:
  void Send(prom::ConstMetric m) override { sent.push_back(std::move(m)); }
  std::vector<prom::ConstMetric> sent;
};

TEST(NewMetrics, BuildsTheDescriptorFromNameHelpAndLabels) {
  const baseMetrics m = NewMetrics("ntp_offset", "Offset of the peer", {"server"});
  EXPECT_EQ(m.labels, (std::vector<std::string>{"server"}));
  EXPECT_EQ(m.desc->fq_name(), "ntp_offset");
  EXPECT_EQ(m.desc->help(), "Offset of the peer");
  EXPECT_EQ(m.desc->variable_labels(), m.labels);
}

TEST(BaseMetrics, CollectSendsOneGaugeSample) {
  const baseMetrics labelled = NewMetrics("ntp_delay", "h", {"server"});
  const baseMetrics plain = NewMetrics("ntp_up", "h", {});
  RecordingQueue q;
  labelled.collect(q, {"10.0.0.1"}, 0.25);
  // A family with no labels takes an empty vector, and the type defaults to gauge.
  plain.collect(q, {}, 1);
  ASSERT_EQ(q.sent.size(), 2u);
  EXPECT_EQ(q.sent[0].type(), prom::ValueType::kGauge);
  EXPECT_EQ(q.sent[0].desc().fq_name(), "ntp_delay");
  EXPECT_EQ(q.sent[0].label_values(), (std::vector<std::string>{"10.0.0.1"}));
  EXPECT_EQ(q.sent[0].value(), 0.25);
  EXPECT_EQ(q.sent[1].type(), prom::ValueType::kGauge);
  EXPECT_TRUE(q.sent[1].label_values().empty());
}

TEST(BaseMetrics, InvalidUtf8LabelValueIsRepairedNotFatal) {
  const baseMetrics m = NewMetrics("ntp_delay", "h", {"server"});
  RecordingQueue q;
  // The two adjacent bad bytes after `peer` give one U+FFFD, and the lone last byte gives another.
  m.collect(q, {"peer\xff\xfe.example\xc3"}, 1);
  ASSERT_EQ(q.sent.size(), 1u);
  EXPECT_EQ(q.sent[0].label_values()[0], "peer\xEF\xBF\xBD.example\xEF\xBF\xBD");

  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\x80", "\xEF\xBF\xBD"},
      {"a\xe2\x82z", "a\xEF\xBF\xBDz"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD"},
      {"\xf0\x9f\x98\x80\xff", "\xf0\x9f\x98\x80\xEF\xBF\xBD"},
  };
  // Each bad run, one to three bytes here, becomes exactly one U+FFFD, while valid multi-byte
  // sequences pass unchanged. On failure, Quote shows the input bytes.
  for (const auto& c : cases) EXPECT_EQ(ToValidUtf8(c.in), c.out) << Quote(c.in);
}

TEST(BaseMetrics, CollectSharedReferencesTheValuesAndRepairsInvalidUtf8) {
  const baseMetrics m = NewMetrics("ntp_delay", "h", {"server"});
  RecordingQueue q;
  const auto peer = std::make_shared<const std::vector<std::string>>(1, "10.0.0.1");
  m.collectShared(q, peer, 0.25);
  m.collectShared(q, std::make_shared<const std::vector<std::string>>(1, "peer\xff"), 1);
  ASSERT_EQ(q.sent.size(), 2u);
  EXPECT_EQ(q.sent[0].type(), prom::ValueType::kGauge);
  // Equal addresses show that, when no repair is needed, the sample refers to the caller's vector
  // and not to a copy.
  EXPECT_EQ(&q.sent[0].label_values(), peer.get());
  EXPECT_EQ(q.sent[0].value(), 0.25);
  EXPECT_EQ(q.sent[1].label_values()[0], "peer\xEF\xBF\xBD");
}

TEST(BaseMetricsDeathTest, WrongLabelCountStopsTheProcess) {
  const baseMetrics m = NewMetrics("ntp_delay", "h", {"server"});
  RecordingQueue q;
  // Both too many and too few values must abort, and the output must contain the library's
  // message.
  EXPECT_DEATH(m.collect(q, {"a", "b"}, 1), "inconsistent label cardinality");
  EXPECT_DEATH(m.collect(q, {}, 1), "inconsistent label cardinality");
  // collectShared skips the repair when the count is wrong, so it reaches the same abort.
  EXPECT_DEATH(m.collectShared(q, std::make_shared<const std::vector<std::string>>(2, "a"), 1),
               "inconsistent label cardinality");
}

}  // namespace
}  // namespace sg::metrics
