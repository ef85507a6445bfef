/*
 * Picks an exposition format with its Content-Type, and a compression, from Accept and
 * Accept-Encoding header values. Accept is split into media ranges, which are sorted by preference
 * and walked in order. The first range naming a supported protobuf encoding, or text/plain at
 * version 0.0.4 or with no version, ends the walk. Each range visited up to that point may set the
 * escaping, and a later one overrides an earlier one. Accept-Encoding is split into name and
 * quality entries, and each offered encoding is scored against them.
 */
#include "promhttp/negotiation.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/number.h"

namespace sg::promhttp {

namespace {

constexpr std::string_view kTextType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kProtoProtocol = "io.prometheus.client.MetricFamily";
constexpr std::string_view kProtoDelimType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";
constexpr std::string_view kProtoTextType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
constexpr std::string_view kProtoCompactType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=compact-text";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls fn(part) for each part of `s` between separators.
template <typename Fn>
void Split(std::string_view s, char sep, Fn fn) {
  while (true) {
    // With no separator left, substr(0, npos) yields the whole rest. An empty input therefore
    // calls fn once with an empty part, and "a,,b" gives "a", "", "b".
    const size_t pos = s.find(sep);
    fn(s.substr(0, pos));
    if (pos == std::string_view::npos) return;
    s.remove_prefix(pos + 1);
  }
}

// A quality value; nullopt when it does not parse as a number from 0 to 1.
std::optional<double> ParseQuality(std::string_view s) {
  s = Trim(s);
  // As with strtod, white space of any kind may come before the number; after it, only the
  // spaces and tabs trimmed above.
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  const std::optional<double> q = ParseDouble(s);
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // rejected as well.
  if (!q || !(*q >= 0 && *q <= 1)) return std::nullopt;
  return q;
}

// One Accept media range. Its views point into the header text and are valid only while that text
// lives.
struct MediaRange {
  std::string_view type, subtype;
  double q = 1;
  std::vector<std::pair<std::string_view, std::string_view>> params;

  std::string_view Param(std::string_view key) const {
    for (const auto& [k, v] : params) {
      if (k == key) return v;
    }
    // An absent parameter and an empty value both give an empty view. NegotiateFormat relies on
    // this to treat a missing version as no version.
    return {};
  }
};

std::vector<MediaRange> ParseAccept(std::string_view header) {
  std::vector<MediaRange> ranges;
  Split(header, ',', [&](std::string_view part) {
    MediaRange r;
    bool first = true;
    Split(part, ';', [&](std::string_view piece) {
      if (first) {
        first = false;
        const std::string_view range = Trim(piece);
        const size_t slash = range.find('/');
        r.type = Trim(range.substr(0, slash));
        // A range without a slash, such as "text", is taken as having subtype "*".
        r.subtype = slash == std::string_view::npos ? "*" : Trim(range.substr(slash + 1));
        return;
      }
      const size_t eq = piece.find('=');
      // A parameter without "=" is ignored rather than failing the range.
      if (eq == std::string_view::npos) return;
      const std::string_view key = Trim(piece.substr(0, eq));
      const std::string_view value = Trim(piece.substr(eq + 1));
      if (key == "q") {
        // An unparsable or out-of-range q becomes 0. The range is kept but ranks after every range
        // with a positive quality.
        r.q = ParseQuality(value).value_or(0);
      } else {
        r.params.emplace_back(key, value);
      }
    });
    // Empty parts, such as those from an empty header or from ",,", have an empty type and are
    // dropped, so an empty header yields no ranges.
    if (!r.type.empty()) ranges.push_back(std::move(r));
  });
  // Preference: higher quality, then a concrete type, then a concrete subtype, then header order.
  std::stable_sort(ranges.begin(), ranges.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.q != b.q) return a.q > b.q;
    const bool a_type = a.type != "*", b_type = b.type != "*";
    if (a_type != b_type) return a_type;
    const bool a_sub = a.subtype != "*", b_sub = b.subtype != "*";
    return a_sub && !b_sub;
  });
  return ranges;
}

}  // namespace

NegotiatedFormat NegotiateFormat(std::optional<std::string_view> accept) {
  std::string_view escaping = "underscores";
  NegotiatedFormat out;
  out.format = Format::kText;
  std::string_view type = kTextType;
  for (const MediaRange& r : ParseAccept(accept.value_or(""))) {
    const std::string_view e = r.Param("escaping");
    // Only the four known escaping values are taken. For
    // "application/openmetrics-text;escaping=dots,text/plain;q=0.5", the first range chooses no
    // format but still sets dots, and text/plain then ends the walk.
    if (e == "allow-utf-8" || e == "underscores" || e == "dots" || e == "values") escaping = e;
    if (r.type == "application" && r.subtype == "vnd.google.protobuf" &&
        r.Param("proto") == kProtoProtocol) {
      const std::string_view encoding = r.Param("encoding");
      if (encoding == "delimited") {
        out.format = Format::kProtoDelimited;
        type = kProtoDelimType;
        break;
      }
      if (encoding == "text") {
        out.format = Format::kProtoText;
        type = kProtoTextType;
        break;
      }
      if (encoding == "compact-text") {
        out.format = Format::kProtoCompactText;
        type = kProtoCompactType;
        break;
      }
    }
    if (r.type == "text" && r.subtype == "plain") {
      const std::string_view version = r.Param("version");
      // Any other version, such as 1.0.0, leaves the walk going, so a later protobuf range can
      // still win.
      if (version == "0.0.4" || version.empty()) break;
    }
  }
  // The default text type also gets the suffix, so the Content-Type always ends in "; escaping="
  // followed by the chosen value.
  out.content_type = fmt::format("{}; escaping={}", type, escaping);
  return out;
}

Encoding NegotiateEncoding(std::optional<std::string_view> accept_encoding) {
  struct Entry {
    std::string_view value;
    double q;
  };
  std::vector<Entry> entries;
  if (accept_encoding) {
    Split(*accept_encoding, ',', [&](std::string_view part) {
      const size_t semi = part.find(';');
      Entry e{Trim(part.substr(0, semi)), 1};
      // Entries with an empty name, for example from an empty header or a stray comma, are
      // skipped.
      if (e.value.empty()) return;
      if (semi != std::string_view::npos) {
        const std::string_view param = Trim(part.substr(semi + 1));
        // Only a parameter starting exactly with "q=" is accepted. Any other parameter drops the
        // whole entry, as does a bad quality below, so in "gzip;q=bogus, zstd" only zstd counts.
        if (param.substr(0, 2) != "q=") return;
        const auto q = ParseQuality(param.substr(2));
        if (!q) return;
        e.q = *q;
      }
      entries.push_back(e);
    });
  }
  // Each offer takes a match only when its q is strictly greater, so on a tie the earlier offer
  // wins. "gzip, zstd" gives gzip, and "*" alone gives identity.
  static constexpr Encoding kOffers[] = {Encoding::kIdentity, Encoding::kGzip, Encoding::kZstd};
  Encoding best = Encoding::kIdentity;
  // Starting below 0 lets an entry with q=0 be recorded, so that the check at the end can see a
  // best quality of 0.
  double best_q = -1;
  for (Encoding offer : kOffers) {
    for (const Entry& e : entries) {
      if (e.q > best_q && (e.value == "*" || e.value == EncodingName(offer))) {
        best_q = e.q;
        best = offer;
      }
    }
  }
  // When the best match has quality 0, as in "gzip;q=0", identity is returned. With no entries at
  // all, best_q stays -1 and best is still identity.
  return best_q == 0 ? Encoding::kIdentity : best;
}

}  // namespace sg::promhttp
