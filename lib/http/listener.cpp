#include "http/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/errno_text.h"

namespace sg::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Splits "host:port" by the classic rule: brackets around an IPv6 host, else exactly one colon.
Status SplitHostPort(const std::string& addr, std::string& host, std::string& port) {
  auto fail = [&](std::string_view why) {
    return Error("address " + addr + ": " + std::string(why));
  };
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  if (!addr.empty() && addr.front() == '[') {
    size_t end = addr.find(']');
    if (end == std::string::npos) return fail("missing ']' in address");
    if (end + 1 != colon) return fail("missing port in address");
    host = addr.substr(1, end - 1);
  } else {
    host = addr.substr(0, colon);
    if (host.find(':') != std::string::npos) return fail("too many colons in address");
  }
  port = addr.substr(colon + 1);
  return std::nullopt;
}

// The number of a decimal port text, with an optional sign as the classic parser allows, capped
// far beyond the valid range so that a long number stays out of it; empty is 0 (any free port).
// nullopt for a service name, which the system's table resolves.
std::optional<long> PortNumber(std::string_view port) {
  if (port.empty()) return 0;
  bool negative = port.front() == '-';
  if (port.front() == '+' || negative) port.remove_prefix(1);
  if (port.empty()) return std::nullopt;
  constexpr long kCap = 1L << 30;
  long n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    n = std::min(kCap, n * 10 + (c - '0'));
  }
  return negative ? -n : n;
}

}  // namespace

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    family_ = other.family_;
    fd_ = other.Release();
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

uint16_t Listener::Port() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return 0;
}

int Listener::Release() { return std::exchange(fd_, -1); }

Result<Listener> OpenListener(std::string_view address) {
  const std::string addr(address);
  std::string host, port;
  if (Status s = SplitHostPort(addr, host, port)) return s->Wrap("listen tcp: ");
  const std::string prefix = "listen tcp " + addr + ": ";
  net::io_context ioc;
  tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  // The port is checked before the host is looked up: a bad port fails the same for every host,
  // and a number out of range must never become another port (the kernel would pick one for 0).
  uint16_t port_number = 0;
  if (std::optional<long> number = PortNumber(port)) {
    if (*number < 0 || *number > 65535) {
      return Error("listen tcp: address " + port + ": invalid port");
    }
    port_number = static_cast<uint16_t>(*number);
  } else {
    auto results = resolver.resolve("", port, tcp::resolver::passive, ec);
    if (ec || results.empty()) return Error("listen tcp: lookup tcp/" + port + ": unknown port");
    port_number = results.begin()->endpoint().port();
  }
  tcp::endpoint ep;
  boost::system::error_code aec;
  auto literal = net::ip::make_address(host, aec);
  if (host.empty()) {
    ep = tcp::endpoint(tcp::v6(), port_number);
  } else if (!aec) {
    ep = tcp::endpoint(literal, port_number);  // no name lookup for an address literal
  } else {
    auto results = resolver.resolve(host, std::to_string(port_number), tcp::resolver::passive, ec);
    if (ec) return Error(prefix + "lookup " + host + ": " + ec.message());
    bool found = false;
    // A name with both families listens on its first IPv4 address.
    for (const auto& r : results) {
      if (!found || (r.endpoint().address().is_v4() && !ep.address().is_v4())) {
        ep = r.endpoint();
        found = true;
      }
    }
    if (!found) return Error(prefix + "lookup " + host + ": no such host");
  }
  // Made close-on-exec from the start: children of the process must not inherit it.
  int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 && host.empty()) {
    ep = tcp::endpoint(tcp::v4(), ep.port());
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  if (fd < 0) {
    const int err = errno;
    return Error(prefix + "socket: " + ErrnoText(err));
  }
  Listener listener(fd, ep.protocol().family());
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ep.protocol() == tcp::v6()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, ep.data(), static_cast<socklen_t>(ep.size())) != 0) {
    const int err = errno;
    return Error(prefix + "bind: " + ErrnoText(err));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    return Error(prefix + "listen: " + ErrnoText(err));
  }
  return listener;
}

}  // namespace sg::http
