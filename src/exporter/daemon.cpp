/*
 * Checks the configured daemon and chrony address once at start. ResolveDaemon validates the
 * daemon value, checks the address through ChronyAddressArgs, and turns auto into a concrete
 * choice using a ProgramFinder. ChronyAddressArgs also turns a valid address into chronyc's -h and
 * -p options. Every refusal message names the key, the rejected value and the forms it takes.
 */
#include "exporter/daemon.h"

#include <fmt/format.h>

#include <charconv>

#include "log/log.h"
#include "process/process.h"

namespace sg::exporter {
namespace {

Error BadAddress(std::string_view address, std::string_view why) {
  return Error(fmt::format(
      "invalid chrony_address \"{}\": {}; it takes a socket path starting with /, host:port or "
      "[v6]:port",
      address, why));
}

bool ValidPort(std::string_view port) {
  // More than five characters cannot be a port up to 65535, and an empty port has no digits.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars takes no sign, and end must reach the last character, so 32a and +323 fail. 0 and
  // anything over 65535 fail the range check.
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// No control character, space or comma: chronyc takes the host as one word.
bool ValidHost(std::string_view host) {
  // A leading - is refused so that the host cannot be read as an option, as in -v:323.
  if (host.empty() || host.front() == '-') return false;
  for (unsigned char c : host) {
    // c <= ' ' covers every control character and the space; brackets and / belong to the other
    // address forms.
    if (c <= ' ' || c == 0x7f || c == ',' || c == '[' || c == ']' || c == '/') return false;
  }
  return true;
}

}  // namespace

bool FoundInPath(const std::string& name) { return process::LookPath(name).ok(); }

Result<std::vector<std::string>> ChronyAddressArgs(std::string_view address) {
  // Empty means chronyc's own default, so no options are added.
  if (address.empty()) return std::vector<std::string>{};
  if (address.front() == '/') {
    // A path is passed whole. Only control characters are refused, so spaces in a path are
    // allowed.
    for (unsigned char c : address) {
      if (c < ' ' || c == 0x7f) return BadAddress(address, "control character in the path");
    }
    return std::vector<std::string>{"-h", std::string(address)};
  }
  std::string_view host;
  std::string_view port;
  // In the bracketed form the host lies between [ and ], so [::1]:323 gives host ::1 and port 323.
  if (address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return BadAddress(address, "no closing ]");
    host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return BadAddress(address, "no :port after ]");
    port = rest.substr(1);
    if (host.find(':') == std::string_view::npos) {
      return BadAddress(address, "brackets hold an IPv6 address");
    }
  } else {
    // The split is at the last colon, and the host may then hold no colon: localhost:323 splits
    // once, while ::1:323 is refused.
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return BadAddress(address, "no port");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      return BadAddress(address, "an IPv6 address needs brackets");
    }
  }
  // Hosts and ports of both forms pass the same checks: :323 fails on the empty host and
  // localhost:0 on the range.
  if (!ValidHost(host)) return BadAddress(address, "invalid host");
  if (!ValidPort(port)) return BadAddress(address, "port not in 1-65535");
  return std::vector<std::string>{"-h", std::string(host), "-p", std::string(port)};
}

Status ResolveDaemon(Config& config, const ProgramFinder& found) {
  // An empty document empties every key of the configuration: that is the default, ntpd.
  if (config.Daemon.empty()) config.Daemon = std::string(kDaemonNtpd);
  const std::string& value = config.Daemon;
  // Matching is exact and case-sensitive, so Chrony or " auto" is refused, and Daemon keeps the
  // refused value.
  if (value != kDaemonNtpd && value != kDaemonChrony && value != kDaemonAuto) {
    return Error(fmt::format("invalid daemon \"{}\": daemon takes ntpd, chrony or auto", value));
  }
  // The address is checked whatever the daemon, even ntpd; only its validity matters here.
  if (auto args = ChronyAddressArgs(config.ChronyAddress); !args.ok()) {
    return args.error();
  }
  if (value == kDaemonAuto) {
    const bool chronyc = found("chronyc");
    const bool ntpq = found("ntpq");
    // Chrony is picked only when chronyc is found and ntpq is not; with both or neither the choice
    // is ntpd.
    config.Daemon = std::string(chronyc && !ntpq ? kDaemonChrony : kDaemonNtpd);
    LOG_INFO("daemon auto: chronyc {}, ntpq {} in PATH: asking {}", chronyc ? "found" : "not found",
             ntpq ? "found" : "not found", config.Daemon);
  } else if (value == kDaemonChrony) {
    // ntpd, the default, logs nothing: its start stays as it was.
    LOG_INFO("daemon: asking chrony");
  }
  return std::nullopt;
}

}  // namespace sg::exporter
