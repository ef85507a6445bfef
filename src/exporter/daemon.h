#pragma once

// Which NTP daemon the service asks (`daemon`), and where chronyc finds chronyd
// (`chrony_address`). Both are settled once at start: a value outside what they take ends the
// start rather than leaving the service to guess.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "exporter/config.h"

namespace sg::exporter {

inline constexpr std::string_view kDaemonNtpd = "ntpd";
inline constexpr std::string_view kDaemonChrony = "chrony";
inline constexpr std::string_view kDaemonAuto = "auto";

/// Whether a program of that name is found through PATH (as the runner would find it).
using ProgramFinder = std::function<bool(const std::string& name)>;

/// The finder the service uses: the runner's own PATH lookup.
bool FoundInPath(const std::string& name);

/// Settles `config.Daemon` to "ntpd" or "chrony": empty (an empty document) is "ntpd"; "auto"
/// becomes "chrony" when `found` finds chronyc and not ntpq, else "ntpd", and that choice is
/// logged. Also checks `config.ChronyAddress`. An error names the key and the values it takes;
/// a value other than empty is then left as it was.
Status ResolveDaemon(Config& config, const ProgramFinder& found);

/// chronyc's options for `address`: none when empty; `-h <path>` for a socket path (starting
/// with '/'); `-h <host> -p <port>` for host:port or [v6]:port. An error for anything else.
Result<std::vector<std::string>> ChronyAddressArgs(std::string_view address);

}  // namespace sg::exporter
