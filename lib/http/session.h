#pragma once

// Internal to lib/http: one connection, from its first byte to its close. The request loop is
// written once for any stream: the plain socket, or the TLS stream over it.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <memory>
#include <string_view>

#include "http/handler.h"
#include "http/handoff.h"
#include "http/server.h"

namespace sg::http {

/// A connection's socket. A connection stays on the I/O thread it was given (io_threads.h): no
/// strand, no type-erased executor.
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
/// TLS over a connection's socket, which the connection keeps owning.
using TlsStream = boost::asio::ssl::stream<Socket&>;

/// One accepted connection, shared by its session and the server's list of connections.
struct Connection {
  explicit Connection(Executor ex) : sock(ex) {}
  Socket sock;
  // Touched on the connection's I/O thread only: waiting for the first byte of a request, so a
  // shutdown may close it at once.
  bool idle = true;
  // Touched on the connection's I/O thread only: the TLS handshake has not ended yet.
  bool handshaking = false;
  // Set by the server before the requests are served: the request loop returns after the first
  // answer that succeeded, so that the server can carry the connection over to its loop of
  // served connections.
  bool moves_once_served = false;
  // Added to every answer on this connection (ServerOptions::headers or connection_headers); set
  // as the session starts.
  std::shared_ptr<const HeaderList> headers;
};

/// What every session of a server shares with it. Borrowed from the server, which outlives its
/// sessions.
struct SessionEnv {
  Handler& handler;
  const ServerOptions& options;
  const std::atomic<bool>& closing;
  BlockingCalls& blocking_calls;
};

/// Reads requests from `stream` (`conn`'s socket or TLS over it), lets the handler answer them
/// and writes the answers, until the client closes, a request is malformed (answered 400 or
/// 431), an answer says "Connection: close", or the server shuts down. Does not close the socket.
/// With `conn.moves_once_served`, it also stops after writing an answer that succeeded (a status
/// below 400) on a connection kept alive, and then only returns true: the connection is whole,
/// and what the client sent beyond that request is in `buf`.
template <class Stream>
Awaitable<bool> ServeRequests(Stream& stream, Connection& conn, const SessionEnv& env,
                              boost::beast::flat_buffer& buf);

/// Writes the server's own plain answer with `status` (its body: `body`, or the status line's
/// text when empty) and the options' headers to `stream`, then lets the connection go without a
/// reset (LingerAndClose).
template <class Stream>
Awaitable<> Refuse(Stream& stream, Connection& conn, const SessionEnv& env,
                   boost::beast::flat_buffer& buf, int status, std::string_view body = {});

/// Half-closes `conn` and reads what the client still sends for a short while, up to `max_bytes`,
/// so that unread input does not turn the close into a reset that would discard the answer; then
/// closes it.
Awaitable<> LingerAndClose(Connection& conn, boost::beast::flat_buffer& buf,
                           size_t max_bytes = size_t{1} << 20);

/// Serves `conn` over TLS with a context from the options: a first byte that cannot start a
/// handshake is taken for plain HTTP and answered 400; the handshake (the first byte included)
/// must end within the options' time-out; a failed one closes only this connection.
Awaitable<> ServeTls(std::shared_ptr<Connection> conn, const SessionEnv& env);

}  // namespace sg::http
