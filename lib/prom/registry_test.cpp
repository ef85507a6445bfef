/*
 * Tests how Registry treats collectors. A collector that describes nothing is accepted every time,
 * and its duplicate samples show up only as gather errors. A collector that describes itself is
 * refused at registration for a clashing, invalid or repeated-label descriptor. At gather, its
 * samples under descriptors it did not register are dropped with an error.
 */
#include "prom/registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "prom/test_support.h"

namespace sg::prom {
namespace {

using testutil::FixedCollector;
using testutil::Gauge;
using testutil::Kept;
using testutil::Messages;

TEST(Registry, UncheckedCollectorMayBeRegisteredTwiceAndDuplicatesAtGather) {
  auto d = NewDesc("a", "h", {});
  FixedCollector c({Gauge(d, 1)});
  Registry reg;
  EXPECT_FALSE(reg.Register(&c));
  // Accepted again: an unchecked collector records no name that could clash.
  EXPECT_FALSE(reg.Register(&c));
  const Gathered g = reg.Gather();
  // The second run's copy of a{} is dropped, so one sample is kept and one error is reported.
  EXPECT_EQ(Kept(g), (std::vector<std::string>{"a{}=1"}));
  EXPECT_EQ(Messages(g), (std::vector<std::string>{
                             "collected metric \"a\" { gauge:<value:1 > } was collected before "
                             "with the same name and label values"}));
  // Nothing is kept between gathers.
  EXPECT_TRUE(Registry().Gather().families.empty());
  // Each gather runs both registrations again, so the same duplicate error appears once more.
  EXPECT_EQ(reg.Gather().errors.size(), 1u);
}

TEST(Registry, CheckedCollectorsAreValidatedAtRegistrationAndGather) {
  auto a = NewDesc("a", "h", {});
  auto stray = NewDesc("stray", "h", {});
  FixedCollector first({Gauge(a, 1), Gauge(stray, 2)}, {a});
  // Refused because `a` is already in the names filed for `first`.
  FixedCollector clash({}, {NewDesc("a", "h", {})});
  FixedCollector invalid({}, {NewDesc("a b", "h", {})});
  FixedCollector repeated({}, {NewDesc("r", "h", {"z", "z"})});
  Registry reg;
  EXPECT_FALSE(reg.Register(&first));
  auto err = reg.Register(&clash);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "duplicate metrics collector registration attempted: \"a\" is already registered");
  err = reg.Register(&invalid);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "descriptor \"a b\" is invalid: the name or a label name is not valid");
  err = reg.Register(&repeated);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "descriptor \"r\" is invalid: the label name \"z\" is given twice");
  const Gathered g = reg.Gather();
  // Only `first` was filed, and its `stray` sample fails because `first` described only `a`.
  EXPECT_EQ(Kept(g), (std::vector<std::string>{"a{}=1"}));
  EXPECT_EQ(Messages(g),
            (std::vector<std::string>{"collected metric stray gauge:<value:2 > with unregistered "
                                      "descriptor \"stray\""}));
}

TEST(Registry, ADescriptorRegisteredByOneCollectorIsRefusedFromAnother) {
  // `a` is met (and found registered) in the first collector's run before the second sends it.
  auto a = NewDesc("a", "h", {"l"});
  auto b = NewDesc("b", "h", {});
  FixedCollector first({Gauge(a, 1, {"1"})}, {a});
  // `second` registered only `b`, so its `a` sample is refused even though `first` registered `a`.
  FixedCollector second({Gauge(b, 2), Gauge(a, 3, {"2"})}, {b});
  Registry reg;
  ASSERT_FALSE(reg.Register(&first));
  ASSERT_FALSE(reg.Register(&second));
  const Gathered g = reg.Gather();
  // Kept samples come out sorted by family name, whichever collector sent them.
  EXPECT_EQ(Kept(g), (std::vector<std::string>{"a{1;}=1", "b{}=2"}));
  EXPECT_EQ(Messages(g),
            (std::vector<std::string>{"collected metric a label:<name:\"l\" value:\"2\" > "
                                      "gauge:<value:3 > with unregistered descriptor \"a\""}));
}

}  // namespace
}  // namespace sg::prom
