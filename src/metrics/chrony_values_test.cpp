/*
 * Checks that ChronyPeerValues orders records by the bytes of the source names and joins each
 * record to the right sourcestats StdDev. MakeReport builds a report whose stratum is each
 * source's place in the table plus one, so sources of one name can be told apart. Each case then
 * compares every record's name, stratum and jitter with the list it expects.
 */
#include "metrics/chrony_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace sg::metrics {
namespace {

struct Stat {
  std::string name;
  double stdDev;
};

chrony::Report MakeReport(const std::vector<std::string>& sources, const std::vector<Stat>& stats) {
  chrony::Report r;
  for (size_t i = 0; i < sources.size(); ++i) {
    chrony::Source& s = r.sources.emplace_back();
    s.name = sources[i];
    s.stratum = static_cast<int>(i) + 1;  // tells sources of one name apart
  }
  for (const Stat& s : stats) {
    chrony::SourceStats& t = r.sourceStats.emplace_back();
    t.name = s.name;
    t.stdDev = s.stdDev;
  }
  return r;
}

TEST(ChronyPeerValues, ByteOrderOfNamesWithEachSourcesOwnStdDev) {
  const struct {
    const char* what;
    std::vector<std::string> sources;
    std::vector<Stat> stats;
    // In the order expected: name, stratum (the source's place in chronyc's table plus one) and
    // jitter.
    std::vector<std::tuple<std::string, double, std::optional<double>>> want;
  } cases[] = {
      {"tables in one order",
       {"10.0.0.2", "10.0.0.10", "10.0.0.1"},
       {{"10.0.0.2", 2}, {"10.0.0.10", 10}, {"10.0.0.1", 1}},
       {{"10.0.0.1", 3, 1}, {"10.0.0.10", 2, 10}, {"10.0.0.2", 1, 2}}},
      {"sourcestats in another order",
       {"b", "a", "c"},
       {{"c", 3}, {"b", 2}, {"a", 1}},
       {{"a", 2, 1}, {"b", 1, 2}, {"c", 3, 3}}},
      {"a source without its sourcestats line",
       {"b", "a"},
       {{"b", 2}},
       {{"a", 2, std::nullopt}, {"b", 1, 2}}},
      {"no sourcestats table", {"b", "a"}, {}, {{"a", 2, std::nullopt}, {"b", 1, std::nullopt}}},
      {"a sourcestats line past the sources", {"a"}, {{"a", 1}, {"z", 26}}, {{"a", 1, 1}}},
      {"the first of two lines of one name counts, aligned",
       {"a", "a"},
       {{"a", 1}, {"a", 2}},
       {{"a", 1, 1}, {"a", 2, 1}}},
      {"the first of two lines of one name counts, not aligned",
       {"a", "b"},
       {{"b", 2}, {"a", 1}, {"a", 3}},
       {{"a", 1, 1}, {"b", 2, 2}}},
      {"bytes, not letters: upper case first",
       {"b", "B", "a"},
       {{"b", 2}, {"B", 1}, {"a", 3}},
       {{"B", 2, 1}, {"a", 3, 3}, {"b", 1, 2}}},
  };
  for (const auto& c : cases) {
    // In the upper-case case, "B" (0x42) sorts before "a" and "b", giving strata 2, 3 and 1.
    const std::vector<PeerValues> got = ChronyPeerValues(MakeReport(c.sources, c.stats));
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      const auto& [name, stratum, jitter] = c.want[i];
      EXPECT_EQ(got[i].peer, name) << c.what << ", record " << i;
      EXPECT_EQ(got[i].stratum, stratum) << c.what << ", record " << i;
      // A jitter of std::nullopt checks that no value is set when a source has no sourcestats
      // line.
      EXPECT_EQ(got[i].jitterSeconds, jitter) << c.what << ", record " << i;
    }
  }
}

}  // namespace
}  // namespace sg::metrics
