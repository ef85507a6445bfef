/*
 * Tests PeerTable against a std::map built from the same lines. FromLines must give the map's
 * contents in the map's order for every case, including repeated names, zero bytes and bytes above
 * ASCII. Lookups must miss every name the table does not hold, with at throwing std::out_of_range.
 * insert_or_assign must add new names in their place and replace an existing record. Records
 * differ only in stratum, so equality shows which line's record survived.
 */
#include "metrics/peer_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace sg::metrics {
namespace {

// All other fields keep their defaults, so two records are equal exactly when their strata are.
NtpStats WithStratum(int64_t stratum) {
  NtpStats s;
  s.Stratum = stratum;
  return s;
}

// Names in the order of their lines; the i-th line's record has stratum i.
std::vector<PeerTable::value_type> Lines(const std::vector<std::string>& names) {
  std::vector<PeerTable::value_type> rows;
  for (size_t i = 0; i < names.size(); ++i) {
    // Stratum i marks the i-th line. For "b.x", "a.x", "b.x" the table must hold b.x with stratum
    // 2, from the later line, not 0.
    rows.emplace_back(names[i], WithStratum(static_cast<int64_t>(i)));
  }
  return rows;
}

TEST(PeerTable, FromLinesSortsByBytesAndKeepsTheLastOfEachName) {
  using namespace std::string_literals;
  const std::string longA(20, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"none", {}},
      {"sorted already", {"*a.b", "+c.d", "e.f"}},
      {"reversed", {"e.f", "+c.d", "*a.b"}},
      {"numbers not in byte order", {"+10.0.0.2", "+10.0.0.10", "+10.0.0.1", "*10.0.0.100"}},
      {"a prefix sorts first", {"ab", "a", "abc", ""}},
      {"a zero byte is no end", {"a\0b"s, "a"s, "a\0"s, "a\0\0"s, "a\1"s}},
      {"high bytes sort after ASCII", {"\xEF\xBF\xBD.x", "z.x", "\xC3\xA9.x"}},
      {"alike in the first 16 bytes", {longA + "c", longA + "b", longA, longA + "b\0"s}},
      {"alike in the first 8 bytes", {"12345678b", "12345678a", "12345678", "1234567"}},
      {"a name twice, later wins", {"b.x", "a.x", "b.x"}},
      {"a name three times between others", {"c", "a", "c", "b", "c", "a"}},
      {"long names twice", {longA + "z", longA + "y", longA + "z"}},
      {"sorted but for a repeat", {"a", "b", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // std::string compares by bytes, embedded zeros included, and treats bytes above ASCII as
    // greater. The map's order is therefore the byte order the table must match, and
    // insert_or_assign in line order keeps the later of two equal names.
    std::map<std::string, NtpStats> want;
    for (const auto& [name, stats] : Lines(c.lines)) want.insert_or_assign(name, stats);
    const PeerTable table = PeerTable::FromLines(Lines(c.lines));
    // ElementsAreArray checks order as well as contents, so the right records in another order
    // fail here.
    EXPECT_THAT(table, ::testing::ElementsAreArray(want.begin(), want.end()));
    EXPECT_EQ(table.size(), want.size());
    EXPECT_EQ(table.empty(), want.empty());
    for (const auto& [name, stats] : want) {
      EXPECT_EQ(table.count(name), 1u) << name;
      EXPECT_EQ(table.at(name), stats) << name;
    }
  }
}

TEST(PeerTable, FindsOnlyNamesItHolds) {
  const PeerTable table = PeerTable::FromLines(Lines({"b", "d"}));
  // "" sorts before every name and "bb" shares its first byte with "b"; neither may match by a
  // prefix.
  for (const char* missing : {"", "a", "c", "e", "bb"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(table.find(missing), table.end());
    EXPECT_EQ(table.count(missing), 0u);
    EXPECT_THROW(table.at(missing), std::out_of_range);
  }
}

TEST(PeerTable, InsertOrAssignKeepsTheOrder) {
  PeerTable table = PeerTable::FromLines(Lines({"b", "d"}));
  table.insert_or_assign("c", WithStratum(7));
  table.insert_or_assign("a", WithStratum(8));
  table.insert_or_assign("e", WithStratum(9));
  // "b" already holds stratum 0 from its line; replacing it must leave five entries, b with 10,
  // while d keeps its line's 1.
  table.insert_or_assign("b", WithStratum(10));
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& [name, stats] : table) got.emplace_back(name, stats.Stratum);
  EXPECT_THAT(got, ::testing::ElementsAre(std::pair<std::string, int64_t>("a", 8),
                                          std::pair<std::string, int64_t>("b", 10),
                                          std::pair<std::string, int64_t>("c", 7),
                                          std::pair<std::string, int64_t>("d", 1),
                                          std::pair<std::string, int64_t>("e", 9)));
}

}  // namespace
}  // namespace sg::metrics
