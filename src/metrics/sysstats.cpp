#include "metrics/sysstats.h"

#include <array>
#include <charconv>
#include <string>

#include "base/ascii.h"
#include "metrics/ntpq_text.h"

namespace sg::metrics {
namespace {

enum class Row {
  kUptime,
  kReset,
  kReceived,
  kProcessed,
  kCurrentVersion,
  kOlderVersion,
  kBadFormat,
  kAuthenticationFailed,
  kDeclined,
  kRestricted,
  kRateLimited,
  kKodResponses,
  kOther,  // printed by ntpq, not read
};

struct Label {
  std::string_view text;
  Row row;
};

// As both ntpq versions print them; NTPsec took the classic labels over.
constexpr std::array<Label, 15> kLabels = {{
    {"uptime:", Row::kUptime},
    {"sysstats reset:", Row::kReset},
    {"packets received:", Row::kReceived},
    {"processed for time:", Row::kProcessed},
    {"current version:", Row::kCurrentVersion},
    {"older version:", Row::kOlderVersion},
    {"bad length or format:", Row::kBadFormat},
    {"authentication failed:", Row::kAuthenticationFailed},
    {"declined:", Row::kDeclined},
    {"restricted:", Row::kRestricted},
    {"rate limited:", Row::kRateLimited},
    {"KoD responses:", Row::kKodResponses},
    {"control requests:", Row::kOther},
    {"NTPv1 ", Row::kOther},  // "NTPv1 total:", "NTPv1 clients:" and the others
    {"NTPv1:", Row::kOther},
}};

std::string_view TrimFront(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

// The label `line` starts with (blanks before it allowed), and the text after it.
const Label* FindLabel(std::string_view line, std::string_view& rest) {
  line = TrimFront(line);
  for (const Label& label : kLabels) {
    if (line.starts_with(label.text)) {
      rest = line.substr(label.text.size());
      return &label;
    }
  }
  return nullptr;
}

std::optional<uint64_t> ParseCount(std::string_view text) {
  if (text.empty() || !IsDigit(text.front())) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Fields of a value part; more than any layout prints, so that a longer line is seen as such.
using Fields = std::array<std::string_view, 8>;

// A duration starting at fields[i], advancing i past it: plain seconds (classic) or
// "[<days>D] HH:MM:SS" (NTPsec), hours below 24 and minutes and seconds below 60.
std::optional<int64_t> ReadDuration(const Fields& fields, size_t count, size_t& i) {
  if (i >= count) return std::nullopt;
  std::string_view f = fields[i];
  int64_t days = 0;
  if (f.size() >= 2 && f.back() == 'D') {
    const auto d = ParseCount(f.substr(0, f.size() - 1));
    // Days enough for any uptime, few enough that the sum stays far inside 64 bits.
    if (!d || *d > (uint64_t{1} << 40)) return std::nullopt;
    days = static_cast<int64_t>(*d);
    if (++i >= count) return std::nullopt;
    f = fields[i];
  } else if (f.find(':') == std::string_view::npos) {
    const auto s = ParseCount(f);
    if (!s || *s > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    ++i;
    return static_cast<int64_t>(*s);
  }
  if (f.size() != 8 || f[2] != ':' || f[5] != ':') return std::nullopt;
  const auto h = ParseCount(f.substr(0, 2));
  const auto m = ParseCount(f.substr(3, 2));
  const auto s = ParseCount(f.substr(6, 2));
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  ++i;
  return days * 86400 + static_cast<int64_t>(*h * 3600 + *m * 60 + *s);
}

// What one counter line holds.
struct Counts {
  std::optional<uint64_t> sinceReset;
  std::optional<uint64_t> sinceStart;  // NTPsec's second column
  bool twoColumns = false;
};

// "52" (classic) or "52  102  3.0p/s  4.0p/s" (NTPsec; a zero count has no rate, so a count
// that is zero since the reset but not since the start leaves three fields).
Counts ReadCounts(std::string_view rest) {
  Fields fields;
  const size_t count = SplitFields(rest, fields);
  Counts c;
  if (count == 1) {
    c.sinceReset = ParseCount(fields[0]);
  } else if (count >= 2 && count <= 4) {
    c.twoColumns = true;
    c.sinceReset = ParseCount(fields[0]);
    c.sinceStart = ParseCount(fields[1]);
  }
  return c;
}

}  // namespace

Result<ServerCounters> ParseSysstats(std::string_view text) {
  ServerCounters out;
  // Durations: "uptime:", and "sysstats reset:" in its one or two columns.
  std::optional<int64_t> uptime, resetAge, resetUptime;
  bool resetTwoColumns = false;
  std::array<std::optional<Counts>, static_cast<size_t>(Row::kOther)> counts;
  bool known = false;

  LineReader reader(text);
  for (std::string_view line; reader.Next(line);) {
    std::string_view rest;
    const Label* label = FindLabel(line, rest);
    if (label == nullptr) continue;
    known = true;
    if (label->row == Row::kOther) continue;
    if (label->row == Row::kUptime || label->row == Row::kReset) {
      Fields fields;
      const size_t count = SplitFields(rest, fields);
      size_t i = 0;
      const auto first = ReadDuration(fields, count, i);
      std::optional<int64_t> second;
      if (i < count) second = ReadDuration(fields, count, i);
      // Anything after what was read spoils the line.
      const bool whole = first && i == count;
      if (label->row == Row::kUptime) {
        uptime = whole && !second ? first : std::nullopt;
      } else {
        resetAge = whole ? first : std::nullopt;
        resetUptime = whole ? second : std::nullopt;
        resetTwoColumns = whole && second.has_value();
      }
      continue;
    }
    counts[static_cast<size_t>(label->row)] = ReadCounts(rest);
  }
  if (reader.TooLong()) return Error("error scanning ntpq output: " + std::string(kTokenTooLong));
  if (!known) return Error("no sysstats line in ntpq output");

  out.uptimeSeconds = uptime ? uptime : resetUptime;
  // The classic single column counts since the start only while no reset has happened.
  const bool classicSinceStart = !resetTwoColumns && resetAge && uptime && *resetAge == *uptime;
  auto take = [&](Row row) -> std::optional<uint64_t> {
    const auto& c = counts[static_cast<size_t>(row)];
    if (!c) return std::nullopt;
    if (c->twoColumns) return c->sinceStart;
    return classicSinceStart ? c->sinceReset : std::nullopt;
  };
  out.received = take(Row::kReceived);
  out.processed = take(Row::kProcessed);
  out.currentVersion = take(Row::kCurrentVersion);
  out.olderVersion = take(Row::kOlderVersion);
  out.badFormat = take(Row::kBadFormat);
  out.authenticationFailed = take(Row::kAuthenticationFailed);
  out.declined = take(Row::kDeclined);
  out.restricted = take(Row::kRestricted);
  out.rateLimited = take(Row::kRateLimited);
  out.kodResponses = take(Row::kKodResponses);
  return out;
}

RvAndSysstats SplitRvAndSysstats(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view rest;
    if (FindLabel(text.substr(pos, end - pos), rest) != nullptr) {
      return {text.substr(0, pos), text.substr(pos)};
    }
    pos = end + 1;
  }
  return {text, {}};
}

}  // namespace sg::metrics
