#include "metrics/families.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "prom/collector.h"

namespace sg::metrics {
namespace {

using ::testing::ElementsAre;

// One row of a family table in docs/metrics.md, by column title.
struct DocRow {
  std::map<std::string, std::string> cells;
  int count = 0;
};

std::vector<std::string> Cells(std::string_view line) {
  std::vector<std::string> out;
  line.remove_prefix(1);  // the leading '|'
  while (!line.empty()) {
    size_t bar = line.find('|');
    std::string_view cell = line.substr(0, bar);
    while (!cell.empty() && cell.front() == ' ') cell.remove_prefix(1);
    while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
    out.emplace_back(cell);
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Every table row whose first cell is a family name, keyed by the name without backquotes.
std::map<std::string, DocRow> DocumentedFamilies() {
  std::ifstream in(SG_METRICS_DOC);
  std::map<std::string, DocRow> out;
  std::vector<std::string> header;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("|")) {
      header.clear();
      continue;
    }
    std::vector<std::string> cells = Cells(line);
    if (header.empty()) {
      header = cells;
      continue;
    }
    if (cells.empty() || !cells[0].starts_with("`ntp_")) continue;
    DocRow& row = out[cells[0].substr(1, cells[0].size() - 2)];
    ++row.count;
    for (size_t i = 0; i < cells.size() && i < header.size(); ++i) row.cells[header[i]] = cells[i];
  }
  return out;
}

std::string DocLabels(const std::vector<std::string>& labels) {
  if (labels.empty()) return "none";
  std::string out;
  for (const auto& l : labels) out += fmt::format("{}`{}`", out.empty() ? "" : ", ", l);
  return out;
}

std::string DocUnit(std::string cell) {
  // The units that differ from the family's name are set in bold.
  if (cell.starts_with("**") && cell.ends_with("**")) cell = cell.substr(2, cell.size() - 4);
  return cell;
}

struct RowText {
  std::string name, help, labels, unit, type;
};

template <class Values>
void AddRows(std::vector<RowText>& out, const std::vector<FamilyRow<Values>>& rows) {
  for (const auto& r : rows) {
    out.push_back({r.name, r.help, DocLabels(r.labels), r.unit,
                   r.type == prom::ValueType::kCounter ? "counter" : "gauge"});
  }
}

// No family is added, renamed or changed without its documentation, and the documentation
// names no family the service does not send.
TEST(Families, DocumentedInMetricsMd) {
  std::vector<RowText> rows;
  AddRows(rows, PeerTableRows());
  AddRows(rows, ScrapeRows());
  AddRows(rows, PeerRows());
  AddRows(rows, SysRows());
  AddRows(rows, ServerCounterRows());
  AddRows(rows, ChronyPeerRows());
  AddRows(rows, ChronySysRows());
  std::map<std::string, DocRow> doc = DocumentedFamilies();
  ASSERT_FALSE(doc.empty()) << "no family table read from " << SG_METRICS_DOC;

  for (const RowText& r : rows) {
    SCOPED_TRACE(r.name);
    auto it = doc.find(r.name);
    ASSERT_NE(it, doc.end()) << "not in docs/metrics.md";
    const auto& cells = it->second.cells;
    EXPECT_EQ(it->second.count, 1) << "documented more than once";
    EXPECT_EQ(cells.at("Labels"), r.labels);
    EXPECT_EQ(cells.at("Type"), r.type);
    // The first table states the unit the value really has, the second its unit.
    auto unit = cells.find("Real unit");
    if (unit == cells.end()) unit = cells.find("Unit");
    ASSERT_NE(unit, cells.end()) << "no unit column";
    EXPECT_EQ(DocUnit(unit->second), r.unit);
    if (auto help = cells.find("Help text"); help != cells.end()) {
      EXPECT_EQ(help->second, r.help);
    }
    doc.erase(it);
  }
  for (const auto& [name, row] : doc) ADD_FAILURE() << name << " is documented but sent by none";
}

// A values record of the kind a second source fills: some fields it has, some it does not.
struct Reading {
  std::string name;
  std::optional<double> level;
  std::optional<int> events;
  bool up = false;
};

const std::vector<FamilyRow<Reading>>& ReadingRows() {
  static const std::vector<FamilyRow<Reading>> kRows = {
      {"t_level", "Level", {"n"}, "none", prom::ValueType::kGauge, &Field<&Reading::level>},
      {"t_events_total",
       "Events",
       {"n"},
       "count",
       prom::ValueType::kCounter,
       &Field<&Reading::events>},
      {"t_up", "Up", {"n"}, "0 or 1", prom::ValueType::kGauge, &Field<&Reading::up>},
      {"t_info",
       "Info",
       {"n", "upper"},
       "none",
       prom::ValueType::kGauge,
       [](const Reading&) -> RowValue { return 1; },
       [](const Reading& r) {
         return std::vector<std::string>{r.name, r.name + "!"};
       }},
  };
  return kRows;
}

class Sink final : public prom::MetricQueue {
 public:
  void Send(prom::ConstMetric m) override {
    std::string labels;
    for (const auto& v : m.label_values()) labels += "," + v;
    got.push_back(fmt::format("{} {}{} {}", m.desc().fq_name(),
                              m.type() == prom::ValueType::kCounter ? "counter" : "gauge", labels,
                              m.value()));
  }
  std::vector<std::string> got;
};

// `set` sends `want` for `in`, sample by sample to a queue and in one batch alike.
template <typename Record>
void ExpectSentBothWays(const FamilySet<Record>& set, const Record& in,
                        const prom::SharedLabelValues& key, const std::vector<std::string>& want) {
  Sink queue;
  set.Send(queue, in, key);
  EXPECT_EQ(queue.got, want);
  Sink batched;
  prom::MetricBatch batch;
  set.Send(batch, in, key);
  batched.SendBatch(std::move(batch));
  EXPECT_EQ(batched.got, want);
}

TEST(FamilySet, SendsWhatTheRecordHoldsWithTheRowsTypeAndLabels) {
  const FamilySet<Reading> set(ReadingRows());
  struct Case {
    Reading in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"a", 2.5, 7, true},
       {"t_level gauge,a 2.5", "t_events_total counter,a 7", "t_up gauge,a 1",
        "t_info gauge,a,a! 1"}},
      // Absent values give no sample, never a 0; a plain field always gives one.
      {{"b", std::nullopt, std::nullopt, false}, {"t_up gauge,b 0", "t_info gauge,b,b! 1"}},
      {{"c", std::nullopt, 0, false},
       {"t_events_total counter,c 0", "t_up gauge,c 0", "t_info gauge,c,c! 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.name);
    auto key = std::make_shared<const std::vector<std::string>>(1, c.in.name);
    ExpectSentBothWays(set, c.in, key, c.want);
  }
}

// A family of one sample per value of its label, such as a `reason`: each value present gives
// one, keyed by that value alone whatever the record's key, in both ways of sending.
struct Parts {
  std::array<std::optional<double>, 3> count;
};

RowValue PartCount(const Parts& p, size_t i) {
  if (!p.count[i]) return {};
  return *p.count[i];
}

const std::vector<FamilyRow<Parts>>& PartRows() {
  static const std::vector<FamilyRow<Parts>> kRows = {
      {"t_before",
       "Before",
       {"n"},
       "none",
       prom::ValueType::kGauge,
       [](const Parts&) -> RowValue { return 1; }},
      {.name = "t_parts_total",
       .help = "Parts",
       .labels = {"part"},
       .unit = "count",
       .type = prom::ValueType::kCounter,
       .eachLabelValue = {"left", "middle", "right"},
       .readEach = &PartCount},
      {"t_after",
       "After",
       {"n"},
       "none",
       prom::ValueType::kGauge,
       [](const Parts&) -> RowValue { return 2; }},
  };
  return kRows;
}

TEST(FamilySet, SendsOneSamplePerLabelValueOfARowThatReadsEach) {
  const FamilySet<Parts> set(PartRows());
  struct Case {
    const char* name;
    Parts in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"all",
       {{3, 0, 5}},
       {"t_before gauge,k 1", "t_parts_total counter,left 3", "t_parts_total counter,middle 0",
        "t_parts_total counter,right 5", "t_after gauge,k 2"}},
      {"some",
       {{std::nullopt, 7, std::nullopt}},
       {"t_before gauge,k 1", "t_parts_total counter,middle 7", "t_after gauge,k 2"}},
      {"none", {}, {"t_before gauge,k 1", "t_after gauge,k 2"}},
  };
  const auto key = std::make_shared<const std::vector<std::string>>(1, "k");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSentBothWays(set, c.in, key, c.want);
  }
}

}  // namespace
}  // namespace sg::metrics
