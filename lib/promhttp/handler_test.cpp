/*
 * Tests ServeMetrics through the Serve helper. Each test registers a FixedCollector in a fresh
 * Registry, scrapes it once and checks the recorded status, headers and body. The first test
 * covers a plain request that succeeds. The second covers gather errors from duplicated samples,
 * which produce a 500 answer listing every duplicate.
 */
#include "promhttp/handler.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "prom/registry.h"
#include "prom/test_support.h"
#include "prom/text_format.h"
#include "promhttp/test_support.h"

namespace sg::promhttp {
namespace {

using prom::AppendText;
using prom::Family;
using prom::NewDesc;
using prom::Registry;
using prom::ValueType;
using testutil::FakeWriter;
using testutil::FixedCollector;
using testutil::Sample;
using testutil::Serve;

TEST(ServeMetrics, DefaultRequestGetsTheTextFormat) {
  auto d = NewDesc("ntp_b", "Help", {"server"});
  FixedCollector c({
      Sample(d, ValueType::kGauge, 2, {"b"}),
      Sample(d, ValueType::kGauge, 1, {"a"}),
      Sample(NewDesc("ntp_a", "", {}), ValueType::kCounter, 1e6),
  });
  Registry reg;
  ASSERT_FALSE(reg.Register(&c));
  // An empty header map means no Accept header, so negotiation falls back to the text format with
  // underscores escaping, which is the Content-Type checked below.
  const FakeWriter w = Serve(reg, {});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(
      w.headers,
      (std::map<std::string, std::string>{
          {"Content-Type", "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"}}));
  std::string text;
  // The expected body is rendered from a fresh Gather of the same registry, so the test does not
  // depend on how families or samples are ordered.
  for (const Family& f : reg.Gather().families) AppendText(text, f);
  EXPECT_EQ(w.body, text);
}

TEST(ServeMetrics, GatherErrorsGiveThe500Answer) {
  auto d = NewDesc("ntp_x", "h", {"server"});
  FixedCollector one(
      {Sample(d, ValueType::kGauge, 1, {"a"}), Sample(d, ValueType::kGauge, 2, {"a"})});
  Registry reg;
  ASSERT_FALSE(reg.Register(&one));
  // gzip is asked for, yet the exact header map below has no Content-Encoding and the body is
  // compared as plain text: the error answer is sent uncompressed.
  FakeWriter w = Serve(reg, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.headers,
            (std::map<std::string, std::string>{{"Content-Type", "text/plain; charset=utf-8"},
                                                {"X-Content-Type-Options", "nosniff"}}));
  EXPECT_EQ(w.body,
            "An error has occurred while serving metrics:\n\n"
            "collected metric \"ntp_x\" { label:<name:\"server\" value:\"a\" > gauge:<value:2 > } "
            "was collected before with the same name and label values\n");

  // A second pass of the same collector duplicates every sample again.
  ASSERT_FALSE(reg.Register(&one));
  // The collector is now gathered twice, giving the samples 1, 2, 1, 2 under the same labels. The
  // first is kept and the other three are reported in collection order, hence "3 error(s)" with
  // values 2, 1, 2.
  w = Serve(reg, {});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body,
            "An error has occurred while serving metrics:\n\n"
            "3 error(s) occurred:\n"
            "* collected metric \"ntp_x\" { label:<name:\"server\" value:\"a\" > gauge:<value:2 > "
            "} was collected before with the same name and label values\n"
            "* collected metric \"ntp_x\" { label:<name:\"server\" value:\"a\" > gauge:<value:1 > "
            "} was collected before with the same name and label values\n"
            "* collected metric \"ntp_x\" { label:<name:\"server\" value:\"a\" > gauge:<value:2 > "
            "} was collected before with the same name and label values\n");
}

}  // namespace
}  // namespace sg::promhttp
