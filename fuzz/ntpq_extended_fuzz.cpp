// What the extended metrics read, from any bytes: the `ntpq -c rv` reader and the `ntpq -p`
// column reader fail only on a line past the limit and never crash; variable names are
// printable ASCII; peer names are non-empty valid UTF-8, sorted and unique; every value reader
// takes or refuses every value, and a timestamp it takes lies within the two NTP eras. A leap
// list date it takes prints back as the same text. The `rv -c sysstats` split cuts the text in
// two with no sysstats line left in front, and the sysstats reader then fails only where it must.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "metrics/leap_dates.h"
#include "metrics/ntpq_text.h"
#include "metrics/ntpq_values.h"
#include "metrics/peer_columns.h"
#include "metrics/sys_vars.h"
#include "metrics/sysstats.h"

namespace {

// A leap list date taken from `text` printed again in the form `text` has.
void CheckLeapDate(std::string_view text, int64_t t) {
  // Year 0 to 9999, what four digits hold.
  FUZZ_CHECK(t >= -62167219200 && t <= 253402300740);
  const time_t tt = t;
  struct tm tm {};
  FUZZ_CHECK(gmtime_r(&tt, &tm) != nullptr);
  char buf[32];
  const int n = text.size() == 12
                    ? std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", tm.tm_year + 1900,
                                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min)
                    : std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02dZ", tm.tm_year + 1900,
                                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  FUZZ_CHECK(std::string_view(buf, static_cast<size_t>(n)) == text);
}

void CheckSysstats(std::string_view text) {
  const auto parts = sg::metrics::SplitRvAndSysstats(text);
  FUZZ_CHECK(parts.rv.data() == text.data());
  FUZZ_CHECK(parts.rv.size() + parts.sysstats.size() == text.size());
  FUZZ_CHECK(parts.sysstats.empty() || parts.rv.empty() || parts.rv.back() == '\n');
  FUZZ_CHECK(sg::metrics::SplitRvAndSysstats(parts.rv).sysstats.empty());
  auto counters = sg::metrics::ParseSysstats(parts.sysstats);
  // Its first line is one of the reader's: only a line past the limit can fail it.
  if (parts.sysstats.empty()) {
    FUZZ_CHECK(!counters.ok());
  } else {
    FUZZ_CHECK(counters.ok() || parts.sysstats.size() >= sg::metrics::kMaxLineBytes);
  }
  if (counters.ok() && counters->uptimeSeconds) FUZZ_CHECK(*counters->uptimeSeconds >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only a line past the limit fails, and it needs that many bytes.
  auto vars = sg::metrics::ParseSystemVariables(text);
  auto peers = sg::metrics::ReadPeerColumns(text);
  FUZZ_CHECK(vars.ok() == peers.ok());
  FUZZ_CHECK(vars.ok() || size >= sg::metrics::kMaxLineBytes);
  CheckSysstats(text);
  if (!vars.ok()) return 0;

  for (const auto& [name, value] : vars->values) {
    FUZZ_CHECK(!name.empty());
    for (char c : name) FUZZ_CHECK(c > ' ' && c <= '~' && c != '"' && c != '=');
    (void)sg::metrics::ParseDecimal(value, -3);
    (void)sg::metrics::ParseInteger(value);
    (void)sg::metrics::ParseLeap(value);
    (void)sg::metrics::ParsePowerOfTwo(value);
    if (auto t = sg::metrics::ParseNtpTimestamp(value)) {
      FUZZ_CHECK(*t >= -2208988800.0 && *t < 6377292800.0);
    }
    if (auto t = sg::metrics::ParseLeapDate(value)) CheckLeapDate(value, *t);
  }
  for (size_t i = 0; i < peers->size(); ++i) {
    const auto& p = (*peers)[i];
    FUZZ_CHECK(!p.peer.empty() && sg::utf8::Valid(p.peer));
    FUZZ_CHECK(i == 0 || (*peers)[i - 1].peer < p.peer);
    FUZZ_CHECK(!p.reach || (*p.reach >= 0 && *p.reach <= 255));
    FUZZ_CHECK(!p.selection || (*p.selection >= 0 && *p.selection <= 7));
  }
  return 0;
}
