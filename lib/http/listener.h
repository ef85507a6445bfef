#pragma once

// Opening the socket a server listens on.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace sg::http {

/// A bound TCP socket that listens, close-on-exec and non-blocking. Owns its descriptor.
/// Thread safety: not shared; one owner at a time.
class Listener {
 public:
  /// Takes ownership of `fd`, a listening socket of `family` (AF_INET or AF_INET6).
  Listener(int fd, int family) : fd_(fd), family_(family) {}
  Listener(Listener&& other) noexcept : fd_(other.Release()), family_(other.family_) {}
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();

  int Fd() const { return fd_; }
  /// AF_INET or AF_INET6.
  int Family() const { return family_; }
  /// The bound port; 0 when it cannot be read.
  uint16_t Port() const;
  /// Hands the descriptor to the caller, who closes it from then on.
  int Release();

 private:
  int fd_;
  int family_;
};

/// Binds and listens on `address`, "host:port" split by the classic rule (brackets around an IPv6
/// host, else exactly one colon; an empty host is every interface, IPv6 and IPv4 where the system
/// allows). The port is a number in 0-65535 (0: any free port) or a service name; a number out of
/// range fails with "listen tcp: address <port>: invalid port", whatever the host. A host name
/// listens on its first IPv4 address when it has one. Other failures read
/// "listen tcp <address>: bind: <system text>" (or lookup, socket, listen in place of bind).
/// Children of the process never inherit the socket.
Result<Listener> OpenListener(std::string_view address);

}  // namespace sg::http
