/*
 * Tests of Registry::Gather. Each test registers a collector, gathers once, and compares two
 * renderings of the outcome: the error messages (Messages) in collection order, and the kept
 * samples (Kept) as "name{values;}=value", listed family by family. A sample is refused with one
 * error when its name, label names, help, type or label values break a rule, or when its
 * descriptor was never described. The tests cover the rest as well: refused samples vanish,
 * families are sorted by name and samples by label values in unsigned byte order, and batched
 * samples are checked just as single ones are.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prom/registry.h"
#include "prom/test_support.h"

namespace sg::prom {
namespace {

using testutil::FixedCollector;
using testutil::FuncCollector;
using testutil::Gauge;
using testutil::Kept;
using testutil::Messages;
using testutil::Must;

// The first accepted sample of a name fixes that family's help and type: "a" is a gauge with "help
// a". So the sample with other help and the counter of "a" are refused, and so is a{x}=6, which
// repeats a{x}=1. Each refusal gives one error, in the order the samples came.
TEST(Gather, ChecksEachSampleAndKeepsTheRest) {
  auto a = NewDesc("a", "help a", {"server"});
  auto a_other_help = NewDesc("a", "other \"help\"", {"server"});
  auto bad_name = NewDesc("bad-name", "h", {});
  auto bad_label = NewDesc("c", "h", {"bad-label"});
  auto twice = NewDesc("d", "h", {"z", "z"});
  FixedCollector c({
      Gauge(a, 1, {"x"}),
      Gauge(a_other_help, 2, {"y"}),
      Must(NewConstMetric(a, ValueType::kCounter, 3, {"z"})),
      Gauge(bad_name, 4),
      Gauge(bad_label, 5, {"v"}),
      Must(NewConstMetric(twice, ValueType::kGauge, 8, {"p", "q"})),
      Gauge(a, 6, {"x"}),
      Gauge(a, 7, {"w"}),
  });
  // Register must give a false result for the registration to count; each test asserts this before
  // gathering.
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  const Gathered g = reg.Gather();
  EXPECT_EQ(Messages(g),
            (std::vector<std::string>{
                "collected metric a label:<name:\"server\" value:\"y\" > gauge:<value:2 > has "
                "help \"other \\\"help\\\"\" but should have \"help a\"",
                "collected metric a label:<name:\"server\" value:\"z\" > counter:<value:3 > "
                "should be a GAUGE",
                "collected metric \"bad-name\" is not a valid metric name",
                "collected metric \"c\" has an invalid label name \"bad-label\"",
                "collected metric \"d\" has the label name \"z\" twice",
                "collected metric \"a\" { label:<name:\"server\" value:\"x\" > gauge:<value:6 > } "
                "was collected before with the same name and label values",
            }));
  // The families of the refused samples received nothing and are left out.
  EXPECT_EQ(Kept(g), (std::vector<std::string>{"a{w;}=7", "a{x;}=1"}));
}

// Room for one descriptor at a fixed address: once the last holder lets go of the descriptor
// made here, the next one made here takes the very same address, as any allocator may do (and
// as a sanitizer's allocator, which delays reuse, would not show).
class DescSlot {
 public:
  DescSlot() = default;
  DescSlot(const DescSlot&) = delete;
  DescSlot& operator=(const DescSlot&) = delete;
  // Every descriptor made here must be released before the slot goes; otherwise its holder would
  // point into freed storage.
  ~DescSlot() { EXPECT_FALSE(live_) << "a descriptor outlived its slot"; }

  bool free() const { return !live_; }
  std::shared_ptr<const Desc> Make(std::string name, std::string help,
                                   std::vector<std::string> labels) {
    if (live_) ADD_FAILURE() << "slot in use";
    // The descriptor is built in place in storage_, so each Make returns the same address.
    const Desc* d = new (storage_) Desc(std::move(name), std::move(help), std::move(labels));
    live_ = true;
    // The deleter only destroys the object, leaving the storage in place, and frees the slot for
    // the next Make.
    return std::shared_ptr<const Desc>(d, [this](const Desc* p) {
      p->~Desc();
      live_ = false;
    });
  }

 private:
  alignas(Desc) unsigned char storage_[sizeof(Desc)];
  bool live_ = false;
};

// Two things go wrong if Gather keys what it remembers by a descriptor's address and keeps that
// entry after a refusal. The y sample would join x's family or be checked against x's help, and
// the error count or kept list would differ.
TEST(Gather, RefusedSampleLeavesNoTraceOfItsDescriptorsAddress) {
  // After gauge x{l="1"}, a sample of a short-lived descriptor is refused; the descriptor of the
  // next sample, y{m="3"} with another help text, takes that address. It must make a family of
  // its own, whatever the refusal was.
  struct Case {
    std::string_view why;
    std::string name, help;
    std::vector<std::string> labels;
    ValueType type;
    std::string value;
  } cases[] = {
      {"kind", "x", "h", {"l"}, ValueType::kCounter, "2"},
      {"duplicate", "x", "h", {"l"}, ValueType::kGauge, "1"},
      {"label name", "x", "h", {"bad-label"}, ValueType::kGauge, "2"},
      {"help", "x", "other help", {"l"}, ValueType::kGauge, "2"},
  };
  auto x = NewDesc("x", "h", {"l"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Declared before the registry and the gathered result, so both are destroyed first and drop
    // their descriptors before the slot's destructor checks them.
    DescSlot slot;
    bool reused = false;
    FuncCollector collector([&](MetricQueue& queue) {
      queue.Send(Gauge(x, 1, {"1"}));
      queue.Send(Must(NewConstMetric(slot.Make(c.name, c.help, c.labels), c.type, 2, {c.value})));
      // True only if nothing kept the refused sample's descriptor once Send returned. Otherwise y
      // gets an ordinary descriptor, and the test fails at the reused check.
      reused = slot.free();
      auto y = reused ? slot.Make("y", "other help", {"m"}) : NewDesc("y", "other help", {"m"});
      queue.Send(Gauge(y, 3, {"3"}));
    });
    Registry reg;
    ASSERT_FALSE(reg.Register(&collector));
    const Gathered g = reg.Gather();
    EXPECT_TRUE(reused) << "the refused sample's descriptor was not released";
    // Only the refusal is an error. The y sample is accepted despite a help text that differs from
    // x's, as the help check below confirms.
    EXPECT_EQ(g.errors.size(), 1u);
    EXPECT_EQ(Kept(g), (std::vector<std::string>{"x{1;}=1", "y{3;}=3"}));
    for (const auto& f : g.families) EXPECT_EQ(f.help(), f.name() == "x" ? "h" : "other help");
  }
}

// The error of a repeated gauge sample of `name` with the label pairs `pairs` (as Pair gives
// them) and the value `value`.
std::string Repeated(std::string_view name, std::string_view pairs, int value) {
  // For example, Repeated("a", Pair("3"), 4) gives: collected metric "a" { label:<name:"l"
  // value:"3" > gauge:<value:4 > } was collected before with the same name and label values.
  return "collected metric \"" + std::string(name) + "\" { " + std::string(pairs) +
         "gauge:<value:" + std::to_string(value) +
         " > } was collected before with the same name and label values";
}

// The label pair of the label "l" with the value `v`, as errors show it.
std::string Pair(std::string_view v) {
  // The trailing space lets pairs be joined one after another before "gauge:".
  return "label:<name:\"l\" value:\"" + std::string(v) + "\" > ";
}

TEST(Gather, RefusesARepeatedSampleWhateverTheOrderBeforeIt) {
  // A family whose samples come in order is checked against its last sample only; one that
  // loses its order goes through the hash set, with the samples it held by then.
  const auto a = NewDesc("a", "h", {"l"});
  const auto b = NewDesc("b", "h", {"l"});
  // The same name and help with the label names declared the other way round: the values, in
  // label-name order, are what makes a sample the same.
  const auto za = NewDesc("c", "h", {"z", "a"});
  // za gets {"1","y"} (z=1, a=y) and az gets {"y","1"} (a=y, z=1). Sorted by label name, both give
  // a=y, z=1, so the second is refused and the kept sample is shown as c{y;1;}.
  const auto az = NewDesc("c", "h", {"a", "z"});
  struct Sent {
    const std::shared_ptr<const Desc>* desc;
    double value;
    std::vector<std::string> labels;
  };
  // The kept list of every case of family a alone. The value-4 repeat never appears in it.
  const std::vector<std::string> one_two_three = {"a{1;}=1", "a{2;}=2", "a{3;}=3"};
  const struct {
    std::string_view why;
    std::vector<Sent> sent;
    std::vector<std::string> errors, kept;
  } cases[] = {
      {"in order, then the last again",
       {{&a, 1, {"1"}}, {&a, 2, {"2"}}, {&a, 3, {"3"}}, {&a, 4, {"3"}}},
       {Repeated("a", Pair("3"), 4)},
       one_two_three},
      {"in order, then an earlier one again",
       {{&a, 1, {"1"}}, {&a, 2, {"2"}}, {&a, 3, {"3"}}, {&a, 4, {"1"}}},
       {Repeated("a", Pair("1"), 4)},
       one_two_three},
      {"out of order, then one from before the order was lost",
       {{&a, 1, {"1"}}, {&a, 3, {"3"}}, {&a, 2, {"2"}}, {&a, 4, {"3"}}},
       {Repeated("a", Pair("3"), 4)},
       one_two_three},
      {"out of order, then one from after",
       {{&a, 3, {"3"}}, {&a, 2, {"2"}}, {&a, 1, {"1"}}, {&a, 4, {"1"}}},
       {Repeated("a", Pair("1"), 4)},
       one_two_three},
      {"out of order, nothing repeated",
       {{&a, 2, {"2"}}, {&a, 3, {"3"}}, {&a, 1, {"1"}}},
       {},
       one_two_three},
      {"the same values in two families",
       {{&b, 4, {"2"}}, {&a, 1, {"1"}}, {&b, 3, {"1"}}, {&a, 2, {"2"}}},
       {},
       {"a{1;}=1", "a{2;}=2", "b{1;}=3", "b{2;}=4"}},
      {"label names declared in another order",
       {{&za, 1, {"1", "y"}}, {&az, 2, {"y", "1"}}},
       {Repeated("c", "label:<name:\"a\" value:\"y\" > label:<name:\"z\" value:\"1\" > ", 2)},
       {"c{y;1;}=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<ConstMetric> samples;
    for (const Sent& s : c.sent) samples.push_back(Gauge(*s.desc, s.value, s.labels));
    FixedCollector collector(std::move(samples));
    Registry reg;
    ASSERT_FALSE(reg.Register(&collector));
    const Gathered g = reg.Gather();
    EXPECT_EQ(Messages(g), c.errors);
    EXPECT_EQ(Kept(g), c.kept);
  }
}

// A scripted collection: samples sent in batches (`batch` numbers them; consecutive samples with
// one number go in one batch) or, with batch 0, on their own.
struct Step {
  // Steps with equal nonzero batch numbers in a row share one batch; a change of number starts
  // another.
  int batch;
  const std::shared_ptr<const Desc>* desc;
  // Shared label values: passing the same object or an equal copy checks that equality, not
  // identity, decides a repeat.
  const SharedLabelValues* labels;
  ValueType type = ValueType::kGauge;
};

// The sample value is the step's index plus one, so a kept "x{b;}=3" names the third step.
class ScriptCollector : public Collector {
 public:
  ScriptCollector(const std::vector<Step>& steps, bool batches,
                  std::vector<std::shared_ptr<const Desc>> described)
      : steps_(steps), batches_(batches), described_(std::move(described)) {}
  void Collect(MetricQueue& queue) override {
    MetricBatch batch;
    int open = 0;
    for (size_t i = 0; i < steps_.size(); ++i) {
      const Step& s = steps_[i];
      const double value = static_cast<double>(i + 1);
      // An open batch is flushed when the batch number changes, or when a batch-0 step arrives.
      // std::exchange leaves an empty batch for the next group.
      if (open != 0 && s.batch != open) queue.SendBatch(std::exchange(batch, MetricBatch()));
      // With batches_ false, open stays 0, so every step is sent alone and the same script is
      // checked both ways.
      open = batches_ ? s.batch : 0;
      if (open == 0) {
        queue.Send(Must(NewConstMetricShared(*s.desc, s.type, value, *s.labels)));
      } else {
        // Add must give a false result for each sample; checks happen at gather time, not here.
        EXPECT_FALSE(batch.Add(*s.desc, s.type, value, *s.labels));
      }
    }
    // The last group has no following step to flush it.
    if (open != 0) queue.SendBatch(std::move(batch));
  }
  void Describe(DescQueue& queue) override {
    // Only the "a desc not described" case lists any descriptors here. The others list none and
    // get no unregistered-descriptor errors, while that one refuses y.
    for (const auto& d : described_) queue.Send(d);
  }

 private:
  // A reference: the steps vector must outlive the collector. Here it is the case's own steps,
  // which do.
  const std::vector<Step>& steps_;
  bool batches_;
  std::vector<std::shared_ptr<const Desc>> described_;
};

// Every case runs in batches and one by one and must give the same errors and kept samples both
// times.
TEST(Gather, ChecksABatchAsTheSameSamplesSentOneByOne) {
  const auto x = NewDesc("x", "h", {"l"});
  const auto y = NewDesc("y", "h", {"l"});
  const auto x_again = NewDesc("x", "h", {"l"});
  const auto x_other_help = NewDesc("x", "other", {"l"});
  const auto bare = NewDesc("n", "h", {});
  const auto two = NewDesc("t", "h", {"z", "a"});
  const SharedLabelValues a = testutil::Share({"a"}), b = testutil::Share({"b"}),
                          c = testutil::Share({"c"}), a_copy = testutil::Share({"a"}),
                          none = testutil::Share({}), a1 = testutil::Share({"1", "a"}),
                          b1 = testutil::Share({"1", "b"}), a2 = testutil::Share({"2", "a"});
  constexpr ValueType kCounter = ValueType::kCounter;
  const struct {
    std::string_view why;
    std::vector<Step> steps;
    std::vector<std::string> errors, kept;
    std::vector<std::shared_ptr<const Desc>> described = {};
  } cases[] = {
      {"set by set in two families",
       {{1, &x, &a}, {1, &y, &a}, {1, &x, &b}, {1, &y, &b}, {1, &x, &c}, {1, &y, &c}},
       {},
       {"x{a;}=1", "x{b;}=3", "x{c;}=5", "y{a;}=2", "y{b;}=4", "y{c;}=6"}},
      {"a set again after another",
       {{1, &x, &a}, {1, &x, &b}, {1, &x, &a}},
       {Repeated("x", Pair("a"), 3)},
       {"x{a;}=1", "x{b;}=2"}},
      {"an equal set of its own after another",
       {{1, &x, &a}, {1, &x, &b}, {1, &x, &a_copy}},
       {Repeated("x", Pair("a"), 3)},
       {"x{a;}=1", "x{b;}=2"}},
      {"one set twice in a row",
       {{1, &x, &a}, {1, &x, &a}},
       {Repeated("x", Pair("a"), 2)},
       {"x{a;}=1"}},
      {"sets out of order",
       {{1, &x, &b}, {1, &y, &b}, {1, &x, &a}, {1, &y, &a}, {1, &x, &c}},
       {},
       {"x{a;}=3", "x{b;}=1", "x{c;}=5", "y{a;}=4", "y{b;}=2"}},
      {"out of order, then a repeat",
       {{1, &x, &b}, {1, &x, &a}, {1, &x, &c}, {1, &x, &b}},
       {Repeated("x", Pair("b"), 4)},
       {"x{a;}=2", "x{b;}=1", "x{c;}=3"}},
      {"the type changes",
       {{1, &x, &a}, {1, &x, &b, kCounter}, {1, &x, &c}},
       {"collected metric x label:<name:\"l\" value:\"b\" > counter:<value:2 > should be a GAUGE"},
       {"x{a;}=1", "x{c;}=3"}},
      {"another desc of the name, and one with other help",
       {{1, &x, &a}, {1, &x_again, &b}, {1, &x_other_help, &c}, {1, &x, &c}},
       {"collected metric x label:<name:\"l\" value:\"c\" > gauge:<value:3 > has help \"other\" "
        "but should have \"h\""},
       {"x{a;}=1", "x{b;}=2", "x{c;}=4"}},
      {"no labels",
       {{1, &bare, &none}, {1, &bare, &none}},
       {"collected metric \"n\" { gauge:<value:2 > } was collected before with the same name and "
        "label values"},
       {"n{}=1"}},
      {"two labels",
       {{1, &two, &a1}, {1, &two, &b1}, {1, &two, &a2}, {1, &two, &a1}},
       {"collected metric \"t\" { label:<name:\"a\" value:\"a\" > label:<name:\"z\" value:\"1\" > "
        "gauge:<value:4 > } was collected before with the same name and label values"},
       {"t{a;1;}=1", "t{a;2;}=3", "t{b;1;}=2"}},
      {"sets of two values between sets of one",
       {{1, &x, &a}, {1, &two, &a1}, {1, &x, &b}, {1, &two, &b1}, {1, &x, &c}},
       {},
       {"t{a;1;}=2", "t{b;1;}=4", "x{a;}=1", "x{b;}=3", "x{c;}=5"}},
      {"an equal set of one value across a set of two",
       {{1, &x, &a}, {1, &two, &a1}, {1, &x, &a_copy}},
       {Repeated("x", Pair("a"), 3)},
       {"t{a;1;}=2", "x{a;}=1"}},
      {"out of order across a set of two, then a repeat",
       {{1, &x, &b}, {1, &two, &a1}, {1, &x, &a}, {1, &x, &b}},
       {Repeated("x", Pair("b"), 4)},
       {"t{a;1;}=2", "x{a;}=3", "x{b;}=1"}},
      {"a single sample between two batches",
       {{1, &x, &a}, {0, &x, &c}, {2, &x, &b}, {2, &x, &c}},
       {Repeated("x", Pair("c"), 4)},
       {"x{a;}=1", "x{b;}=3", "x{c;}=2"}},
      {"a later batch repeats an earlier one",
       {{1, &x, &a}, {1, &x, &b}, {2, &x, &c}, {2, &x, &a}},
       {Repeated("x", Pair("a"), 4)},
       {"x{a;}=1", "x{b;}=2", "x{c;}=3"}},
      {"a desc not described",
       {{1, &x, &a}, {1, &y, &a}, {1, &x, &b}, {1, &y, &b}},
       {"collected metric y label:<name:\"l\" value:\"a\" > gauge:<value:2 > with unregistered "
        "descriptor \"y\"",
        "collected metric y label:<name:\"l\" value:\"b\" > gauge:<value:4 > with unregistered "
        "descriptor \"y\""},
       {"x{a;}=1", "x{b;}=3"},
       {x}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The registry is rebuilt for each mode, so nothing from the first run's gather carries into
    // the second.
    for (bool batches : {true, false}) {
      SCOPED_TRACE(batches ? "in batches" : "one by one");
      ScriptCollector collector(c.steps, batches, c.described);
      Registry reg;
      ASSERT_FALSE(reg.Register(&collector));
      const Gathered g = reg.Gather();
      EXPECT_EQ(Messages(g), c.errors);
      EXPECT_EQ(Kept(g), c.kept);
    }
  }
}

// Byte order puts "Z" (0x5a) before "a", and the bytes of "é" (0xc3 0xa9) after every ASCII value.
// Family a sorts first by its label a, so {"2","x"} (a=x) comes before {"1","y"} (a=y).
TEST(Gather, SortsFamiliesByNameAndSamplesByLabelValuesInByteOrder) {
  auto b = NewDesc("b", "h", {"server"});
  auto upper = NewDesc("Z", "h", {});
  // Label pairs are ordered by label name, so "a" decides before "z".
  auto two = NewDesc("a", "h", {"z", "a"});
  FixedCollector c({
      Gauge(b, 1, {"b"}),
      Gauge(b, 2, {"\xc3\xa9"}),
      Gauge(b, 3, {"B"}),
      Gauge(b, 4, {"a"}),
      Gauge(two, 5, {"1", "y"}),
      Gauge(two, 6, {"2", "x"}),
      Gauge(upper, 7),
  });
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  const Gathered g = reg.Gather();
  EXPECT_TRUE(g.errors.empty());
  EXPECT_EQ(Kept(g), (std::vector<std::string>{"Z{}=7", "a{x;2;}=6", "a{y;1;}=5", "b{B;}=3",
                                               "b{a;}=4", "b{b;}=1", "b{\xc3\xa9;}=2"}));
}

// Each pair is sent low then high and again high then low. Both runs must list low first.
TEST(Gather, OrdersLabelValuesByUnsignedBytesWhicheverWayTheyCome) {
  // Pairs in byte order, each around a place where a comparison could go wrong: a byte past
  // 0x7f, a prefix, the first eight bytes and the ones after them.
  const std::pair<std::string, std::string> pairs[] = {
      {"b", "\xc3\xa9"},
      {"aaaaaaaa", "aaaaaaaab"},
      {"abcdefgz", "abcdefhA"},
      {"aaaaaaaab", "aaaaaaaa\xc3\xa9"},
      {"abcdefgg\xc3\xa9", "abcdefgh\x01"},
      {"abcdefghijklmnopP", "abcdefghijklmnopq"},
      {"abcdefghijklmnop", "abcdefghijklmnopq"},
  };
  auto d = NewDesc("a", "h", {"l"});
  for (const auto& [low, high] : pairs) {
    SCOPED_TRACE(::testing::PrintToString(low));
    const std::vector<std::string> want = {"a{" + low + ";}=1", "a{" + high + ";}=2"};
    for (bool in_order : {true, false}) {
      std::vector<ConstMetric> samples;
      // Value and label swap together, so low always carries 1 and the wanted list holds either
      // way.
      samples.push_back(Gauge(d, in_order ? 1 : 2, {in_order ? low : high}));
      samples.push_back(Gauge(d, in_order ? 2 : 1, {in_order ? high : low}));
      FixedCollector c(std::move(samples));
      Registry reg;
      ASSERT_FALSE(reg.Register(&c));
      const Gathered g = reg.Gather();
      EXPECT_TRUE(g.errors.empty());
      EXPECT_EQ(Kept(g), want);
    }
  }
}

}  // namespace
}  // namespace sg::prom
