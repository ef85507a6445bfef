// `ntpq -c rv` output: reading never crashes, fails only on an over-long line, keeps only names
// of printable ASCII, and every value reader takes or refuses every value without a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metrics/ntpq_values.h"
#include "metrics/sys_vars.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto vars = sg::metrics::ParseSystemVariables(text);
  if (!vars.ok()) {
    if (size < 65536) std::abort();  // only a line past the limit fails
    return 0;
  }
  for (const auto& [name, value] : vars->values) {
    if (name.empty()) std::abort();
    for (char c : name) {
      if (c <= ' ' || c > '~' || c == '"' || c == '=') std::abort();
    }
    (void)sg::metrics::ParseDecimal(value, -3);
    (void)sg::metrics::ParseInteger(value);
    (void)sg::metrics::ParseLeap(value);
    (void)sg::metrics::ParsePowerOfTwo(value);
    (void)sg::metrics::ParseInterval(value);
    (void)sg::metrics::ParseReach(value);
    if (auto t = sg::metrics::ParseNtpTimestamp(value); t && (*t < -2208988800.0 || *t > 4.3e9)) {
      std::abort();
    }
  }
  return 0;
}
