#include "prom/registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace sg::prom {
namespace {

ConstMetric Must(Result<ConstMetric> r) {
  if (!r) ADD_FAILURE() << r.error().message();
  return std::move(r).value();
}

ConstMetric Gauge(const std::shared_ptr<const Desc>& d, double v,
                  std::vector<std::string> values = {}) {
  return Must(NewConstMetric(d, ValueType::kGauge, v, std::move(values)));
}

// Emits a fixed list of samples, optionally describing itself.
class FixedCollector : public Collector {
 public:
  explicit FixedCollector(std::vector<ConstMetric> samples,
                          std::vector<std::shared_ptr<const Desc>> descs = {})
      : samples_(std::move(samples)), descs_(std::move(descs)) {}
  void Collect(MetricQueue& queue) override {
    for (const auto& s : samples_) queue.Send(s);
  }
  void Describe(DescQueue& queue) override {
    for (const auto& d : descs_) queue.Send(d);
  }

 private:
  std::vector<ConstMetric> samples_;
  std::vector<std::shared_ptr<const Desc>> descs_;
};

std::vector<std::string> Messages(const Gathered& g) {
  std::vector<std::string> out;
  for (const auto& e : g.errors) out.push_back(e.message());
  return out;
}

// name{values...}=value per kept sample, in gathered order.
std::vector<std::string> Kept(const Gathered& g) {
  std::vector<std::string> out;
  for (const auto& f : g.families) {
    for (const auto& m : f.metrics) {
      std::string s = f.name() + "{";
      for (size_t i : m.desc().labelOrder()) s += m.labelValues()[i] + ";";
      s += "}=";
      AppendFloat(s, m.value());
      out.push_back(s);
    }
  }
  return out;
}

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
  auto share = [](std::vector<std::string> v) {
    return std::make_shared<const std::vector<std::string>>(std::move(v));
  };
  EXPECT_EQ(NewConstMetricShared(d, ValueType::kGauge, 1, share({"a"})).error().message(),
            wrong.error().message());
  EXPECT_EQ(NewConstMetricShared(d, ValueType::kGauge, 1, share({"a\xff", "b"})).error().message(),
            bad.error().message());
  const SharedLabelValues values = share({"\xc3\xa9", ""});
  auto shared = NewConstMetricShared(d, ValueType::kGauge, 1, values);
  ASSERT_TRUE(shared);
  EXPECT_EQ(&shared.value().labelValues(), values.get());
}

// Sends one batch made by `fill`, then `after` on its own.
class BatchCollector : public Collector {
 public:
  BatchCollector(std::function<void(MetricBatch&)> fill, std::vector<ConstMetric> after)
      : fill_(std::move(fill)), after_(std::move(after)) {}
  void Collect(MetricQueue& queue) override {
    MetricBatch batch;
    fill_(batch);
    queue.SendBatch(std::move(batch));
    for (const auto& s : after_) queue.Send(s);
  }
  void Describe(DescQueue&) override {}

 private:
  std::function<void(MetricBatch&)> fill_;
  std::vector<ConstMetric> after_;
};

TEST(MetricBatch, RefusesAsSingleSamplesAndGathersLikeThem) {
  auto x = NewDesc("ntp_x", "help", {"server"});
  auto y = NewDesc("ntp_y", "help y", {"server"});
  auto share = [](std::vector<std::string> v) {
    return std::make_shared<const std::vector<std::string>>(std::move(v));
  };
  const SharedLabelValues b = share({"b"}), a = share({"a"});
  {
    MetricBatch batch;
    EXPECT_EQ(batch.Add(x, ValueType::kGauge, 1, share({"a", "b"}))->message(),
              NewConstMetric(x, ValueType::kGauge, 1, {"a", "b"}).error().message());
    // A set refused once stays refused when used again.
    const SharedLabelValues bad = share({"a\xff"});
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
  EXPECT_EQ(families[1].metrics[1].labelValues()[0], "b");

  // A queue that takes only single samples gets the batch's samples one by one, in order.
  struct Singles : MetricQueue {
    void Send(ConstMetric m) override { got.push_back(std::move(m)); }
    std::vector<ConstMetric> got;
  } singles;
  MetricBatch batch;
  fill(batch);
  singles.SendBatch(std::move(batch));
  ASSERT_EQ(singles.got.size(), 4u);
  EXPECT_EQ(singles.got[3].desc().fqName(), "ntp_y");
  EXPECT_EQ(&singles.got[3].labelValues(), a.get());
  EXPECT_EQ(singles.got[3].value(), 2);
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

TEST(TextHelpers, QuoteEscapesEveryControlCharacter) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"a\"b\\c\nd\te\x01\xc3\xa9\xff", "\"a\\\"b\\\\c\\nd\\te\\x01\xc3\xa9\\xff\""},
      {"\x1b[31m\r\x7f~", "\"\\x1b[31m\\r\\x7f~\""},
      // C1: U+0080, U+0085 (next line), U+009F; U+00A0 after them is no control character.
      {"\xc2\x80|\xc2\x85|\xc2\x9f|\xc2\xa0", "\"\\u0080|\\u0085|\\u009f|\xc2\xa0\""},
      // U+2028 and U+2029 end lines; their neighbours U+2027 and U+202A pass.
      {"\xe2\x80\xa7\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa",
       "\"\xe2\x80\xa7\\u2028\\u2029\xe2\x80\xaa\""},
      // A C1 or separator lead without its continuation is an invalid byte.
      {"\xc2\xe2\x80", "\"\\xc2\\xe2\\x80\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out);
}

TEST(TextHelpers, FloatForms) {
  struct Case {
    double v;
    std::string_view text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {-5e-324, "-5e-324"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456.7, "123456.7"},
      {100000, "100000"},
      {120, "120"},
      {-0.034, "-0.034"},
      {0.000123, "0.000123"},
      {12345.678, "12345.678"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {9007199254740993.0, "9.007199254740992e+15"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    std::string s;
    AppendFloat(s, c.v);
    EXPECT_EQ(s, c.text);
  }
}

TEST(Gather, ChecksEachSampleAndKeepsTheRest) {
  auto a = NewDesc("a", "help a", {"server"});
  auto aOtherHelp = NewDesc("a", "other \"help\"", {"server"});
  auto badName = NewDesc("bad-name", "h", {});
  auto badLabel = NewDesc("c", "h", {"bad-label"});
  FixedCollector c({
      Gauge(a, 1, {"x"}),
      Gauge(aOtherHelp, 2, {"y"}),
      Must(NewConstMetric(a, ValueType::kCounter, 3, {"z"})),
      Gauge(badName, 4),
      Gauge(badLabel, 5, {"v"}),
      Gauge(a, 6, {"x"}),
      Gauge(a, 7, {"w"}),
  });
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
  ~DescSlot() { EXPECT_FALSE(live_) << "a descriptor outlived its slot"; }

  bool free() const { return !live_; }
  std::shared_ptr<const Desc> Make(std::string name, std::string help,
                                   std::vector<std::string> labels) {
    if (live_) ADD_FAILURE() << "slot in use";
    const Desc* d = new (storage_) Desc(std::move(name), std::move(help), std::move(labels));
    live_ = true;
    return std::shared_ptr<const Desc>(d, [this](const Desc* p) {
      p->~Desc();
      live_ = false;
    });
  }

 private:
  alignas(Desc) unsigned char storage_[sizeof(Desc)];
  bool live_ = false;
};

class FuncCollector : public Collector {
 public:
  explicit FuncCollector(std::function<void(MetricQueue&)> fn) : fn_(std::move(fn)) {}
  void Collect(MetricQueue& queue) override { fn_(queue); }
  void Describe(DescQueue&) override {}

 private:
  std::function<void(MetricQueue&)> fn_;
};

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
    DescSlot slot;
    bool reused = false;
    FuncCollector collector([&](MetricQueue& queue) {
      queue.Send(Gauge(x, 1, {"1"}));
      queue.Send(Must(NewConstMetric(slot.Make(c.name, c.help, c.labels), c.type, 2, {c.value})));
      reused = slot.free();
      auto y = reused ? slot.Make("y", "other help", {"m"}) : NewDesc("y", "other help", {"m"});
      queue.Send(Gauge(y, 3, {"3"}));
    });
    Registry reg;
    ASSERT_FALSE(reg.Register(&collector));
    const Gathered g = reg.Gather();
    EXPECT_TRUE(reused) << "the refused sample's descriptor was not released";
    EXPECT_EQ(g.errors.size(), 1u);
    EXPECT_EQ(Kept(g), (std::vector<std::string>{"x{1;}=1", "y{3;}=3"}));
    for (const auto& f : g.families) EXPECT_EQ(f.help(), f.name() == "x" ? "h" : "other help");
  }
}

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

TEST(Registry, UncheckedCollectorMayBeRegisteredTwiceAndDuplicatesAtGather) {
  auto d = NewDesc("a", "h", {});
  FixedCollector c({Gauge(d, 1)});
  Registry reg;
  EXPECT_FALSE(reg.Register(&c));
  EXPECT_FALSE(reg.Register(&c));
  const Gathered g = reg.Gather();
  EXPECT_EQ(Kept(g), (std::vector<std::string>{"a{}=1"}));
  EXPECT_EQ(Messages(g), (std::vector<std::string>{
                             "collected metric \"a\" { gauge:<value:1 > } was collected before "
                             "with the same name and label values"}));
  // Nothing is kept between gathers.
  EXPECT_TRUE(Registry().Gather().families.empty());
  EXPECT_EQ(reg.Gather().errors.size(), 1u);
}

TEST(Registry, CheckedCollectorsAreValidatedAtRegistrationAndGather) {
  auto a = NewDesc("a", "h", {});
  auto stray = NewDesc("stray", "h", {});
  FixedCollector first({Gauge(a, 1), Gauge(stray, 2)}, {a});
  FixedCollector clash({}, {NewDesc("a", "h", {})});
  FixedCollector invalid({}, {NewDesc("a b", "h", {})});
  Registry reg;
  EXPECT_FALSE(reg.Register(&first));
  auto err = reg.Register(&clash);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "duplicate metrics collector registration attempted: \"a\" is already registered");
  err = reg.Register(&invalid);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "descriptor \"a b\" is invalid: the name or a label name is not valid");
  const Gathered g = reg.Gather();
  EXPECT_EQ(Kept(g), (std::vector<std::string>{"a{}=1"}));
  EXPECT_EQ(Messages(g),
            (std::vector<std::string>{"collected metric stray gauge:<value:2 > with unregistered "
                                      "descriptor \"stray\""}));
}

}  // namespace
}  // namespace sg::prom
