#pragma once

// The peer table of one `ntpq -p` run: one record per peer name, kept sorted by name.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sg::metrics {

/// One peer as read from one line of `ntpq -p`.
struct NtpStats {
  double DriftSeconds = 0;  // current whole Unix seconds minus ReferenceTimestamp
  int64_t Stratum = 0;
  double RTTSeconds = 0;
  double ReferenceTimestamp = 0;
  double RootDelaySeconds = 0;
  double RootDispersionSeconds = 0;
  double RootDistanceSeconds = 0;  // never set
  double PrecisionSeconds = 0;     // copy of RootDispersionSeconds
  int64_t Leap = 0;                // never set
  bool Reachable = false;
  bool Loopback = false;

  friend bool operator==(const NtpStats&, const NtpStats&) = default;
};

/// A map from peer name to its record, held as one array sorted by the bytes of the names: the
/// order in which the gather sorts the samples of each family, so that a scrape sends the peers
/// as they stand, and reading a table costs no allocation per peer.
/// Thread safety: none while built; a finished table may be read from any thread.
class PeerTable {
 public:
  using value_type = std::pair<std::string, NtpStats>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  PeerTable() = default;
  /// The table of `rows`, given in the order their lines were read: of rows with one name the
  /// last wins, as a later line replaces an earlier one.
  static PeerTable FromLines(std::vector<value_type> rows);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  /// In the byte order of the names.
  const_iterator begin() const { return rows_.begin(); }
  const_iterator end() const { return rows_.end(); }
  const_iterator find(std::string_view name) const;
  size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
  /// The record of `name`, which must be in the table.
  const NtpStats& at(std::string_view name) const;
  /// Adds or replaces the record of `name`, keeping the order.
  void insert_or_assign(std::string name, const NtpStats& stats);

  friend bool operator==(const PeerTable&, const PeerTable&) = default;

 private:
  std::vector<value_type> rows_;
};

}  // namespace sg::metrics
