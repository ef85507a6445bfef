#include "prom/metric.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "prom/collector.h"
#include "prom/registry.h"
#include "prom/test_support.h"

namespace sg::prom {
namespace {

using testutil::Gauge;
using testutil::Kept;
using testutil::Messages;
using testutil::Share;

TEST(ConstMetric, RefusesWrongLabelCountAndInvalidUtf8) {
  auto d = NewDesc("ntp_x", "help", {"server", "refid"});
  auto wrong = NewConstMetric(d, ValueType::kGauge, 1, {"a"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "inconsistent label cardinality: \"ntp_x\" has 2 variable labels named "
            "[\"server\" \"refid\"] but 1 values [\"a\"] were provided");
  auto bad = NewConstMetric(d, ValueType::kGauge, 1, {"a\xff", "b"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "label server: value \"a\\xff\" is not valid UTF-8");
  EXPECT_TRUE(NewConstMetric(d, ValueType::kGauge, 1, {"\xc3\xa9", ""}));

  // Shared label values pass the same checks and are referenced, not copied.
  EXPECT_EQ(NewConstMetricShared(d, ValueType::kGauge, 1, Share({"a"})).error().message(),
            wrong.error().message());
  EXPECT_EQ(NewConstMetricShared(d, ValueType::kGauge, 1, Share({"a\xff", "b"})).error().message(),
            bad.error().message());
  const SharedLabelValues values = Share({"\xc3\xa9", ""});
  auto shared = NewConstMetricShared(d, ValueType::kGauge, 1, values);
  ASSERT_TRUE(shared);
  EXPECT_EQ(&shared.value().label_values(), values.get());
}

// Sends one batch made by `fill`, then `after` on its own.
class BatchCollector : public Collector {
 public:
  BatchCollector(std::function<void(MetricBatch&)> fill, std::initializer_list<ConstMetric> after)
      : fill_(std::move(fill)) {
    for (const auto& s : after) after_.push_back(s.Clone());
  }
  void Collect(MetricQueue& queue) override {
    MetricBatch batch;
    fill_(batch);
    queue.SendBatch(std::move(batch));
    for (const auto& s : after_) queue.Send(s.Clone());
  }
  void Describe(DescQueue&) override {}

 private:
  std::function<void(MetricBatch&)> fill_;
  std::vector<ConstMetric> after_;
};

// A sample may borrow from what holds it, so it cannot be copied by accident; a clone is taken on
// purpose and keeps what it refers to, even after the gather it came from is gone.
static_assert(!std::is_copy_constructible_v<ConstMetric>);
static_assert(!std::is_copy_assignable_v<ConstMetric>);

TEST(ConstMetric, CloneOutlivesTheGatherItWasTakenFrom) {
  auto desc = NewDesc("ntp_x", "help", {"server"});
  BatchCollector c(
      [desc](MetricBatch& batch) {
        // Only the batch, then the gather, keeps these label values.
        EXPECT_FALSE(batch.Add(desc, ValueType::kGauge, 2.5, Share({"peer-a"})));
      },
      {Gauge(desc, 1, {"peer-b"})});
  std::vector<ConstMetric> clones;
  {
    Registry reg;
    ASSERT_FALSE(reg.Register(&c));
    Gathered g = reg.Gather();
    ASSERT_EQ(g.families.size(), 1u);
    for (const ConstMetric& m : g.families[0].metrics) clones.push_back(m.Clone());
  }
  ASSERT_EQ(clones.size(), 2u);
  struct Want {
    std::string server;
    double value;
  };
  const Want want[] = {{"peer-a", 2.5}, {"peer-b", 1}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(clones[i].desc().fq_name(), "ntp_x");
    EXPECT_EQ(clones[i].desc().help(), "help");
    EXPECT_EQ(clones[i].label_values(), std::vector<std::string>{want[i].server});
    EXPECT_EQ(clones[i].value(), want[i].value);
    EXPECT_EQ(clones[i].type(), ValueType::kGauge);
  }
}

TEST(MetricBatch, RefusesAsSingleSamplesAndGathersLikeThem) {
  auto x = NewDesc("ntp_x", "help", {"server"});
  auto y = NewDesc("ntp_y", "help y", {"server"});
  const SharedLabelValues b = Share({"b"}), a = Share({"a"});
  {
    MetricBatch batch;
    EXPECT_EQ(batch.Add(x, ValueType::kGauge, 1, Share({"a", "b"}))->message(),
              NewConstMetric(x, ValueType::kGauge, 1, {"a", "b"}).error().message());
    // A set refused once stays refused when used again.
    const SharedLabelValues bad = Share({"a\xff"});
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(batch.Add(x, ValueType::kGauge, 1, bad)->message(),
                "label server: value \"a\\xff\" is not valid UTF-8");
    }
    EXPECT_TRUE(batch.empty());
  }
  auto fill = [&](MetricBatch& batch) {
    for (const auto& peer : {b, a}) {
      EXPECT_FALSE(batch.Add(x, ValueType::kGauge, 1, peer));
      EXPECT_FALSE(batch.Add(y, ValueType::kGauge, 2, peer));
    }
  };
  // Single samples after the batch are checked against it.
  BatchCollector c(fill, {Gauge(x, 3, {"c"}), Gauge(y, 4, {"a"})});
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  std::vector<Family> families;
  {
    Gathered g = reg.Gather();
    EXPECT_EQ(Messages(g), std::vector<std::string>{
                               "collected metric \"ntp_y\" { label:<name:\"server\" value:\"a\" > "
                               "gauge:<value:4 > } was collected before with the same name and "
                               "label values"});
    EXPECT_EQ(Kept(g), (std::vector<std::string>{"ntp_x{a;}=1", "ntp_x{b;}=1", "ntp_x{c;}=3",
                                                 "ntp_y{a;}=2", "ntp_y{b;}=2"}));
    families = std::move(g.families);
  }
  // Families keep what their samples borrow once the rest of the gather is gone.
  ASSERT_EQ(families.size(), 2u);
  EXPECT_EQ(families[1].help(), "help y");
  EXPECT_EQ(families[1].metrics[1].label_values()[0], "b");

  // A queue that takes only single samples gets the batch's samples one by one, in order.
  struct Singles : MetricQueue {
    void Send(ConstMetric m) override { got.push_back(std::move(m)); }
    std::vector<ConstMetric> got;
  } singles;
  MetricBatch batch;
  fill(batch);
  singles.SendBatch(std::move(batch));
  ASSERT_EQ(singles.got.size(), 4u);
  EXPECT_EQ(singles.got[3].desc().fq_name(), "ntp_y");
  EXPECT_EQ(&singles.got[3].label_values(), a.get());
  EXPECT_EQ(singles.got[3].value(), 2);
}

}  // namespace
}  // namespace sg::prom
