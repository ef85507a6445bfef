/*
 * Turns `ntpq -p` text into one PeerValues per peer name, sorted by name. Each line from
 * LineReader is filtered and split into ten fields. The leading tally mark becomes the selection
 * code, and each column goes to its ntpq_values reader. A map from name to position lets a later
 * line for the same name overwrite the earlier one in place. StableByteOrder then gives the final
 * order.
 */
#include "metrics/peer_columns.h"

#include <array>
#include <unordered_map>

#include "base/utf8.h"
#include "metrics/metrics.h"
#include "metrics/name_order.h"
#include "metrics/ntpq_text.h"
#include "metrics/ntpq_values.h"

namespace sg::metrics {
namespace {

// Valid text is copied as it is; otherwise ToValidUtf8 mends it, which turns a stray \xff into
// U+FFFD, so two names can become equal only after mending.
std::string ValidText(std::string_view s) {
  return utf8::Valid(s) ? std::string(s) : ToValidUtf8(s);
}

// Delay, offset and jitter are printed in milliseconds; the -3 shift gives seconds, so "12.25"
// becomes 0.01225.
std::optional<double> Milliseconds(std::string_view text) { return ParseDecimal(text, -3); }

}  // namespace

Result<std::vector<PeerValues>> ReadPeerColumns(std::string_view text) {
  std::vector<PeerValues> peers;
  std::unordered_map<std::string, size_t> index;  // name -> position in `peers`
  std::array<std::string_view, 10> fields;
  LineReader reader(text);
  for (std::string_view line; reader.Next(line);) {
    if (line.starts_with("remote")) continue;
    if (line.find('.') == std::string_view::npos) continue;
    if (SplitFields(line, fields) < fields.size()) continue;

    PeerValues p;
    std::string_view name = fields[0];
    // Field 0 starts at the line's first byte unless the mark is a blank.
    if (SpaceAt(line, 0) > 0) {
      p.selection = SelectCode(' ');
    } else if ((p.selection = SelectCode(line[0]))) {
      name.remove_prefix(1);
    }
    // A mark standing alone, as in "* r 1 u ...", leaves an empty name and the line is dropped.
    if (name.empty()) continue;
    p.peer = ValidText(name);
    p.refid = ValidText(fields[1]);
    p.type = ValidText(fields[3]);
    if (auto st = ParseInteger(fields[2])) p.stratum = static_cast<double>(*st);
    p.whenSeconds = ParseInterval(fields[4]);
    p.pollSeconds = ParseInterval(fields[5]);
    p.reach = ParseReach(fields[6]);
    p.delaySeconds = Milliseconds(fields[7]);
    p.offsetSeconds = Milliseconds(fields[8]);
    p.jitterSeconds = Milliseconds(fields[9]);

    // The first line of a name fixes its slot; each later line replaces the values in that slot.
    auto [it, added] = index.try_emplace(p.peer, peers.size());
    if (added) {
      peers.push_back(std::move(p));
    } else {
      peers[it->second] = std::move(p);
    }
  }
  // A single over-long line fails the whole read, including the peers already gathered.
  if (reader.TooLong()) return Error("error scanning ntpq output: " + std::string(kTokenTooLong));
  // The names are unique by now: moved once each, into their order.
  std::vector<std::string_view> names;
  names.reserve(peers.size());
  for (const PeerValues& p : peers) names.push_back(p.peer);
  std::vector<PeerValues> sorted;
  sorted.reserve(peers.size());
  // Each index appears once, so every PeerValues is moved exactly once.
  for (uint32_t i : StableByteOrder(names)) sorted.push_back(std::move(peers[i]));
  return sorted;
}

}  // namespace sg::metrics
