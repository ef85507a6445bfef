/*
 * PeerTable keeps its rows in a vector sorted by name with each name once, so find, at and
 * insert_or_assign use binary search. FromLines builds it from rows whose names may repeat,
 * keeping the last row of each name.
 */
#include "metrics/peer_table.h"

#include <algorithm>
#include <stdexcept>

#include "metrics/name_order.h"

namespace sg::metrics {

PeerTable PeerTable::FromLines(std::vector<value_type> rows) {
  std::vector<std::string_view> names;
  names.reserve(rows.size());
  for (const value_type& row : rows) names.push_back(row.first);
  // Equal names in the order of their lines: the last of them is the one kept.
  const std::vector<uint32_t> order = StableByteOrder(names);
  PeerTable table;
  table.rows_.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // Skips a row when the next one in order has the same name, so only the last of a run stays.
    // For example, names b, a, b give order 1, 0, 2; row 0 is skipped and row 2 is kept.
    if (i + 1 < order.size() && names[order[i + 1]] == names[order[i]]) continue;
    table.rows_.push_back(std::move(rows[order[i]]));
  }
  return table;
}

PeerTable::const_iterator PeerTable::find(std::string_view name) const {
  auto it =
      std::lower_bound(rows_.begin(), rows_.end(), name,
                       [](const value_type& row, std::string_view n) { return row.first < n; });
  // lower_bound finds the first name not below `name`, so it matches only if equal.
  return it != rows_.end() && it->first == name ? it : rows_.end();
}

const NtpStats& PeerTable::at(std::string_view name) const {
  auto it = find(name);
  if (it == end()) throw std::out_of_range("no peer of that name");
  return it->second;
}

void PeerTable::insert_or_assign(std::string name, const NtpStats& stats) {
  auto it =
      std::lower_bound(rows_.begin(), rows_.end(), name,
                       [](const value_type& row, const std::string& n) { return row.first < n; });
  if (it != rows_.end() && it->first == name) {
    it->second = stats;
  } else {
    // Inserting at the lower bound keeps the rows sorted; later rows shift up by one.
    rows_.insert(it, value_type(std::move(name), stats));
  }
}

}  // namespace sg::metrics
