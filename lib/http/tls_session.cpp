// TLS in front of the request loop. The context comes from the options for each connection, so
// that a renewed certificate reaches the next client without a restart.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <memory>
#include <utility>

#include "http/session.h"

namespace sg::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using Timer = net::basic_waitable_timer<std::chrono::steady_clock,
                                        net::wait_traits<std::chrono::steady_clock>, Executor>;
constexpr auto kTuple = net::as_tuple(net::use_awaitable_t<Executor>());

namespace {

// The content type of a TLS record that carries a handshake message: the first byte a TLS client
// sends. A request line never starts with it.
constexpr unsigned char kHandshakeRecord = 0x16;

constexpr std::string_view kPlainHttp = "Client sent an HTTP request to an HTTPS server.\n";

void Close(Connection& c) {
  beast::error_code ec;
  c.sock.close(ec);
}

}  // namespace

Awaitable<> ServeTls(std::shared_ptr<Connection> conn, const SessionEnv& env) {
  Connection& c = *conn;
  beast::flat_buffer buf(env.options.max_header_bytes + 65536);
  // A client that connects and never finishes its handshake holds a descriptor and some memory,
  // but no thread: the time-out bounds how many such clients can pile up. The handler holds the
  // connection weakly, so a handler still queued when the connection has gone touches nothing.
  c.handshaking = true;
  Timer deadline(c.sock.get_executor());
  deadline.expires_after(env.options.tls_handshake_timeout);
  deadline.async_wait([weak = std::weak_ptr<Connection>(conn)](beast::error_code ec) {
    if (ec) return;
    if (auto late = weak.lock(); late && late->handshaking) Close(*late);
  });

  // Peeked, so that the byte stays for the handshake to read.
  unsigned char first = 0;
  auto [pec, pn] =
      co_await c.sock.async_receive(net::buffer(&first, 1), Socket::message_peek, kTuple);
  if (pec || pn == 0) {
    Close(c);
    co_return;
  }
  if (first != kHandshakeRecord) {
    c.handshaking = false;
    deadline.cancel();
    co_await Refuse(c.sock, c, env, buf, 400, kPlainHttp);
    co_return;
  }

  std::shared_ptr<net::ssl::context> context = env.options.tls_context();
  if (!context) {
    Close(c);
    co_return;
  }
  TlsStream stream(c.sock, *context);
  auto [hec] = co_await stream.async_handshake(net::ssl::stream_base::server, kTuple);
  c.handshaking = false;
  deadline.cancel();
  // A client that did not agree (a version, a certificate) is no concern of other connections:
  // this one closes, quietly, as scanners would otherwise fill the log.
  if (!hec && !env.closing) co_await ServeRequests(stream, c, env, buf);
  Close(c);
}

}  // namespace sg::http
