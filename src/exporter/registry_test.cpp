/*
 * Tests the registry against a real prom::Registry. FakeMetric records each Collect call by name
 * and sends one gauge per server label. The recorded call order and the gathered families
 * therefore show how registration order, duplicate registrations and the process-wide instance
 * behave.
 */
#include "exporter/registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sg::exporter {
namespace {

// Emits one gauge per label value and records each call.
class FakeMetric : public Metric {
 public:
  FakeMetric(std::string name, std::vector<std::string> servers, std::vector<std::string>* calls)
      : desc_(prom::NewDesc(std::move(name), "help", {"server"})),
        servers_(std::move(servers)),
        calls_(calls) {}
  void Collect(prom::MetricQueue& queue) override {
    // The recorded name is the desc's fully qualified name, which for these descs is the bare
    // name, giving "b", "a", "b" below.
    calls_->push_back(desc_->fq_name());
    for (const auto& s : servers_) {
      queue.Send(std::move(prom::NewConstMetric(desc_, prom::ValueType::kGauge, 1, {s})).value());
    }
  }

 private:
  std::shared_ptr<const prom::Desc> desc_;
  std::vector<std::string> servers_;
  std::vector<std::string>* calls_;
};

class CountingDescQueue : public prom::DescQueue {
 public:
  void Send(std::shared_ptr<const prom::Desc>) override { ++sent; }
  int sent = 0;
};

TEST(Registry, CollectsEveryRegistrationInOrderAndDescribesNothing) {
  std::vector<std::string> calls;
  FakeMetric b("b", {"y", "x"}, &calls);
  FakeMetric a("a", {"z"}, &calls);
  std::unique_ptr<Registry> reg(NewRegistry());
  EXPECT_TRUE(reg->GetMetrics().empty());
  reg->Register(&b);
  const auto before = reg->GetMetrics();
  reg->Register(&a);
  // A second registration of the same pointer is accepted and makes b collected twice per gather.
  reg->Register(&b);
  // A list already returned does not grow.
  EXPECT_EQ(before, (std::vector<Metric*>{&b}));
  EXPECT_EQ(reg->GetMetrics(), (std::vector<Metric*>{&b, &a, &b}));

  CountingDescQueue descs;
  reg->Describe(descs);
  EXPECT_EQ(descs.sent, 0);

  prom::Registry promReg;
  // A falsy result means the collector was accepted.
  ASSERT_FALSE(promReg.Register(reg.get()));
  const prom::Gathered g = promReg.Gather();
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "a", "b"}));
  // The second pass of b duplicates both of its samples; the rest comes out sorted.
  ASSERT_EQ(g.errors.size(), 2u);
  // Trace: b sends y and x, a sends z, then b sends y and x again as the two errors. Families are
  // sorted by name (a before b) and b's samples by label (x before y).
  ASSERT_EQ(g.families.size(), 2u);
  EXPECT_EQ(g.families[0].name(), "a");
  ASSERT_EQ(g.families[1].metrics.size(), 2u);
  EXPECT_EQ(g.families[1].metrics[0].label_values()[0], "x");
  EXPECT_EQ(g.families[1].metrics[1].label_values()[0], "y");
}

TEST(Registry, EmptyRegistryCollectsNothing) {
  std::unique_ptr<Registry> reg(NewRegistry());
  prom::Registry promReg;
  ASSERT_FALSE(promReg.Register(reg.get()));
  const prom::Gathered g = promReg.Gather();
  EXPECT_TRUE(g.families.empty());
  EXPECT_TRUE(g.errors.empty());
}

TEST(DefaultRegistry, IsOneInstanceAndRegistersInAnyNumberOfMetricsRegistries) {
  // The function-local static is bound once, so every call yields the same object.
  EXPECT_EQ(&DefaultRegistry(), &DefaultRegistry());
  std::vector<std::string> calls;
  FakeMetric m("m", {"s"}, &calls);
  // The default registry is shared by the whole test binary and never shrinks, so only its last
  // entry is checked.
  Register(&m);
  EXPECT_EQ(DefaultRegistry().GetMetrics().back(), &m);

  prom::Registry first, second;
  RegisterPrometheus(first);
  // RegisterPrometheus aborts on refusal, so reaching the next line shows that both registries
  // accepted the same collector.
  RegisterPrometheus(second);
  const prom::Gathered g = second.Gather();
  EXPECT_TRUE(g.errors.empty());
  ASSERT_EQ(g.families.size(), 1u);
  EXPECT_EQ(g.families[0].name(), "m");
}

}  // namespace
}  // namespace sg::exporter
