#include "metrics/peer_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace sg::metrics {
namespace {

// Bytes [at, at + 8) of `s` as a big-endian number, zero past its end: two names whose such
// numbers differ are ordered as the numbers are, since a name that ends first is a prefix of
// the other up to there and sorts before it, as the zero does before any other byte. Equal
// numbers say nothing (a zero byte in a name looks like its end), and the names decide.
uint64_t OrderWord(std::string_view s, size_t at) {
  unsigned char bytes[8] = {};
  if (at < s.size()) std::memcpy(bytes, s.data() + at, std::min<size_t>(8, s.size() - at));
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
}

// A row to be sorted: most names differ within their first 16 bytes, so most comparisons are
// of two numbers, without going to the strings, and the rows themselves are moved only once.
struct SortKey {
  uint64_t high;
  uint64_t low;
  uint32_t line;  // position in the rows as read
};

}  // namespace

PeerTable PeerTable::FromLines(std::vector<value_type> rows) {
  std::vector<SortKey> keys(rows.size());
  bool sorted = true;  // strictly, so with no name twice
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& name = rows[i].first;
    keys[i] = SortKey{OrderWord(name, 0), OrderWord(name, 8), static_cast<uint32_t>(i)};
    sorted = sorted && (i == 0 || rows[i - 1].first < name);
  }
  PeerTable table;
  if (sorted) {
    table.rows_ = std::move(rows);
    return table;
  }
  // Equal names end up in the order of their lines, the last of them the one kept.
  std::sort(keys.begin(), keys.end(), [&rows](const SortKey& a, const SortKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    if (int c = rows[a.line].first.compare(rows[b.line].first); c != 0) return c < 0;
    return a.line < b.line;
  });
  table.rows_.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool replaced = i + 1 < keys.size() && keys[i + 1].high == keys[i].high &&
                          keys[i + 1].low == keys[i].low &&
                          rows[keys[i + 1].line].first == rows[keys[i].line].first;
    if (!replaced) table.rows_.push_back(std::move(rows[keys[i].line]));
  }
  return table;
}

PeerTable::const_iterator PeerTable::find(std::string_view name) const {
  auto it =
      std::lower_bound(rows_.begin(), rows_.end(), name,
                       [](const value_type& row, std::string_view n) { return row.first < n; });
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
    rows_.insert(it, value_type(std::move(name), stats));
  }
}

}  // namespace sg::metrics
