/*
 * Tests ReadPeerColumns by flattening each PeerValues into a Row of doubles and strings and
 * comparing whole tables. The cases cover a real NTPsec table, every tally mark, a missing mark
 * column, long intervals and dashes, unreadable columns, one name on two lines, skipped lines,
 * invalid UTF-8, carriage returns, binary input and the line length limit.
 */
#include "metrics/peer_columns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "metrics/ntp_testing.h"

namespace sg::metrics {
namespace {

using O = std::optional<double>;

// Everything of one peer, with values as doubles; -1 stands for no value.
struct Row {
  std::string peer, refid, type;
  // The numeric columns in the table's order, each -1 when the reader gave no value.
  double selection, stratum, when, poll, reach, delay, offset, jitter;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.peer << " " << r.refid << " " << r.type << " sel=" << r.selection
              << " st=" << r.stratum << " when=" << r.when << " poll=" << r.poll
              << " reach=" << r.reach << " delay=" << r.delay << " offset=" << r.offset
              << " jitter=" << r.jitter;
  }
};

// Maps an empty value to -1 so Rows compare with ==; no shown case expects a real -1.
template <typename T>
double Or(const std::optional<T>& v) {
  return v ? static_cast<double>(*v) : -1;
}

// A failed read is recorded as a test failure and gives no rows, so the case's comparison fails as
// well unless it wants none.
std::vector<Row> Rows(std::string_view text) {
  Result<std::vector<PeerValues>> got = ReadPeerColumns(text);
  EXPECT_TRUE(got.ok());
  std::vector<Row> rows;
  if (!got.ok()) return rows;
  for (const PeerValues& p : *got) {
    rows.push_back({p.peer, p.refid, p.type, Or(p.selection), Or(p.stratum), Or(p.whenSeconds),
                    Or(p.pollSeconds), Or(p.reach), Or(p.delaySeconds), Or(p.offsetSeconds),
                    Or(p.jitterSeconds)});
  }
  return rows;
}

// Neither header line holds a '.', so the reader drops both.
const std::string kHeader =
    "     remote           refid      st t when poll reach   delay   offset   jitter\n"
    "===============================================================================\n";

TEST(ReadPeerColumns, Lines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Row> want;
  };
  // In the mark rows, "377" reads as reach 255 and "1" ms as 0.001 s. In "long intervals", "68m"
  // is 4080, "376" is 254, and a dash stratum or column gives -1. A tab before "xy.example" counts
  // as the blank mark, so its 'x' stays in the name. The unreadable row fails stratum "x", "5s",
  // "64k", "388" (8 is no octal digit), "1ms", "two" and "nan". Among the skipped lines, "* r ..."
  // has a dot and ten fields but its name is empty after the mark.
  const Case cases[] = {
      {"empty", "", {}},
      {"real NTPsec table",
       testutil::ReadTestdata("peers_ntpsec.txt"),
       {{"LOCAL(0)", ".LOCL.", "l", 0, 10, 25, 64, 1, 0, 0, 0},
        {"SHM(0)", ".SHM0.", "l", 0, 0, -1, 64, 0, 0, 0, 1e-7}}},
      {"every tally mark",
       kHeader + " a.x r 1 u 1 64 377 1 2 3\n" + "xb.x r 1 u 1 64 377 1 2 3\n" +
           ".c.x r 1 u 1 64 377 1 2 3\n" + "-d.x r 1 u 1 64 377 1 2 3\n" +
           "+e.x r 1 u 1 64 377 1 2 3\n" + "#f.x r 1 u 1 64 377 1 2 3\n" +
           "*g.x r 1 u 1 64 377 1 2 3\n" + "oh.x r 1 u 1 64 377 1 2 3\n",
       {{"a.x", "r", "u", 0, 1, 1, 64, 255, 0.001, 0.002, 0.003},
        {"b.x", "r", "u", 1, 1, 1, 64, 255, 0.001, 0.002, 0.003},
        {"c.x", "r", "u", 2, 1, 1, 64, 255, 0.001, 0.002, 0.003},
        {"d.x", "r", "u", 3, 1, 1, 64, 255, 0.001, 0.002, 0.003},
        {"e.x", "r", "u", 4, 1, 1, 64, 255, 0.001, 0.002, 0.003},
        {"f.x", "r", "u", 5, 1, 1, 64, 255, 0.001, 0.002, 0.003},
        {"g.x", "r", "u", 6, 1, 1, 64, 255, 0.001, 0.002, 0.003},
        {"h.x", "r", "u", 7, 1, 1, 64, 255, 0.001, 0.002, 0.003}}},
      // A rejected peer whose name begins with a mark's letter keeps its name.
      {"blank mark before a name starting with o or x",
       " ox.example .GPS. 1 u 1 64 1 1 2 3\n\txy.example .GPS. 1 u 1 64 1 1 2 3\n",
       {{"ox.example", ".GPS.", "u", 0, 1, 1, 64, 1, 0.001, 0.002, 0.003},
        {"xy.example", ".GPS.", "u", 0, 1, 1, 64, 1, 0.001, 0.002, 0.003}}},
      {"no mark column",
       "a.example .GPS. 1 u 1 64 1 1 2 3\n",
       {{"a.example", ".GPS.", "u", -1, 1, 1, 64, 1, 0.001, 0.002, 0.003}}},
      {"long intervals and dashes",
       "+192.0.2.2 192.0.2.99 2 u 68m 1024 376 12.25 1.5 0.75\n"
       "-192.0.2.3 192.0.2.99 - u 2h 1d 1 - - -\n"
       " pool.example .POOL. 16 p - 256 0 0.000 +0.000 0.000\n",
       {{"192.0.2.2", "192.0.2.99", "u", 4, 2, 4080, 1024, 254, 0.01225, 0.0015, 0.00075},
        {"192.0.2.3", "192.0.2.99", "u", 3, -1, 7200, 86400, 1, -1, -1, -1},
        {"pool.example", ".POOL.", "p", 0, 16, -1, 256, 0, 0, 0, 0}}},
      {"unreadable columns give no value",
       "*a.b r x u 5s 64k 388 1ms two nan\n",
       {{"a.b", "r", "u", 6, -1, -1, -1, -1, -1, -1, -1}}},
      // The peer keeps one series whether it is selected or dropped: the later line wins.
      {"one peer under two marks",
       "*a.b r 1 u 1 64 377 1 2 3\n a.b r 2 u 9 64 376 4 5 6\n",
       {{"a.b", "r", "u", 0, 2, 9, 64, 254, 0.004, 0.005, 0.006}}},
      {"lines the table skips",
       kHeader + "remote.x r 1 u 1 64 377 1 2 3\n" + "no dot 1 u 1 64 377 1 2 3\n" +
           "a.b too few fields\n" + "* r 1 u 1 64 377 1 2 3.5\n",
       {}},
      {"invalid bytes in names are mended before the later wins",
       "*p\xff.x r 1 u 1 64 1 1 2 3\n p\xfe.x r\x80 2 u 1 64 1 1 2 3\n",
       {{"p\xEF\xBF\xBD.x", "r\xEF\xBF\xBD", "u", 0, 2, 1, 64, 1, 0.001, 0.002, 0.003}}},
      {"carriage returns",
       "*a.b r 1 u 1 64 377 1 2 3\r\n",
       {{"a.b", "r", "u", 6, 1, 1, 64, 255, 0.001, 0.002, 0.003}}},
      {"binary garbage", std::string("\x00\x01.\x02\n\xff.\xfe\n", 10), {}},
  };
  // Each case is compared as a whole table, order included, which checks the sort by name too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rows(c.text), c.want);
  }
}

// A 65535-byte line passes, and as it holds no dot it is skipped, leaving one peer. A 65536-byte
// line fails the read whether or not a newline ends it.
TEST(ReadPeerColumns, LineLengthLimit) {
  const std::string line = "*a.b r 1 u 1 64 377 1 2 3\n";
  EXPECT_EQ(Rows(line + std::string(65535, 'a') + "\n").size(), 1u);
  for (const std::string& text :
       {line + std::string(65536, 'a') + "\n", line + std::string(65536, 'a')}) {
    Result<std::vector<PeerValues>> got = ReadPeerColumns(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "error scanning ntpq output: line reader: token too long");
  }
}

}  // namespace
}  // namespace sg::metrics
