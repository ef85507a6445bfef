/*
 * Tests OpenListener on real sockets. Address and port errors must give exact messages without
 * leaving a descriptor open. Ports 0 and 65535, at the edges of the range, must be accepted. A
 * listener that opens must be close-on-exec, non-blocking and listening, with its descriptor
 * following a move and closing with its last owner.
 */
#include "http/listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <utility>

#include "testing/open_descriptors.h"

namespace sg::http {
namespace {

using testutil::CountOpenDescriptors;

TEST(OpenListener, ReportsAddressErrorsAndLeaksNoDescriptor) {
  // Keeps a port taken, so that the first case's second bind to the same address fails while first
  // lives.
  Result<Listener> first = OpenListener("127.0.0.1:0");
  ASSERT_TRUE(first) << first.error().message();
  const std::string taken = "127.0.0.1:" + std::to_string(first->Port());
  const std::pair<std::string, std::string> cases[] = {
      {taken, "listen tcp " + taken + ": bind: address already in use"},
      {"::1:8080", "listen tcp: address ::1:8080: too many colons in address"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"[::1:8080", "listen tcp: address [::1:8080: missing ']' in address"},
      {"[::1]x:8080", "listen tcp: address [::1]x:8080: missing port in address"},
      // A port out of range never becomes another one, whatever the host.
      {"127.0.0.1:70000", "listen tcp: address 70000: invalid port"},
      {"127.0.0.1:65536", "listen tcp: address 65536: invalid port"},
      {"127.0.0.1:-1", "listen tcp: address -1: invalid port"},
      {"127.0.0.1:99999999999999999999", "listen tcp: address 99999999999999999999: invalid port"},
      {":70000", "listen tcp: address 70000: invalid port"},
      {"localhost:70000", "listen tcp: address 70000: invalid port"},
      {"[::1]:-1", "listen tcp: address -1: invalid port"},
      {"127.0.0.1:no-such-service", "listen tcp: lookup tcp/no-such-service: unknown port"},
  };
  // Counted after first is open, so every failing call below, including the bind failure that had
  // already made a socket, must close what it opened.
  const int before = CountOpenDescriptors();
  for (const auto& [addr, message] : cases) {
    Result<Listener> l = OpenListener(addr);
    ASSERT_FALSE(l) << addr;
    EXPECT_EQ(l.error().message(), message);
  }
  EXPECT_EQ(CountOpenDescriptors(), before);
}

TEST(OpenListener, TakesThePortsAtTheEdgesOfTheRange) {
  // Each spelling gives port 0: a sign is allowed, "-0" is not negative, and an empty port counts
  // as 0, so the kernel picks a free port.
  for (const char* addr : {"127.0.0.1:0", ":0", "127.0.0.1:+0", "127.0.0.1:-0", "127.0.0.1:"}) {
    Result<Listener> l = OpenListener(addr);
    ASSERT_TRUE(l) << addr << ": " << l.error().message();
    EXPECT_NE(l->Port(), 0) << addr;  // any free port
  }
  // 65535 is outside the usual ephemeral range, but another program may hold it: then the bind
  // itself must be what failed, not the port's check.
  Result<Listener> top = OpenListener("127.0.0.1:65535");
  if (!top) {
    EXPECT_EQ(top.error().message(), "listen tcp 127.0.0.1:65535: bind: address already in use");
  } else {
    EXPECT_EQ(top->Port(), 65535);
  }
}

TEST(OpenListener, ListensCloseOnExecAndNonBlockingAndClosesWithTheListener) {
  const int before = CountOpenDescriptors();
  {
    Result<Listener> l = OpenListener("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    const int fd = l->Fd();
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    int listening = 0;
    socklen_t len = sizeof listening;
    // SO_ACCEPTCONN reads 1 only once listen has succeeded on the socket.
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len), 0);
    EXPECT_EQ(listening, 1);
    // The move leaves the source at -1, so only one of the two listeners closes the descriptor at
    // the end of the scope.
    Listener moved = std::move(*l);
    EXPECT_EQ(moved.Fd(), fd);
    EXPECT_EQ(l->Fd(), -1);
    // Exactly one extra descriptor is open while both listeners exist; leaving the scope must
    // bring the count back to the baseline.
    EXPECT_EQ(CountOpenDescriptors(), before + 1);
  }
  EXPECT_EQ(CountOpenDescriptors(), before);
}

}  // namespace
}  // namespace sg::http
