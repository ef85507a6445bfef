// What the extended metrics read, from any bytes: the `ntpq -c rv` reader and the `ntpq -p`
// column reader fail only on a line past the limit and never crash; variable names are
// printable ASCII; peer names are non-empty valid UTF-8, sorted and unique; every value reader
// takes or refuses every value, and a timestamp it takes lies within the two NTP eras.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "metrics/ntpq_text.h"
#include "metrics/ntpq_values.h"
#include "metrics/peer_columns.h"
#include "metrics/sys_vars.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only a line past the limit fails, and it needs that many bytes.
  auto vars = sg::metrics::ParseSystemVariables(text);
  auto peers = sg::metrics::ReadPeerColumns(text);
  FUZZ_CHECK(vars.ok() == peers.ok());
  FUZZ_CHECK(vars.ok() || size >= sg::metrics::kMaxLineBytes);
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
