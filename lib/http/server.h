#pragma once

// The HTTP/1.1 server: it accepts connections and lets a handler answer their requests. Beast
// stays inside the .cpp files; handlers see only the plain interfaces of handler.h.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/handler.h"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace sg::http {

/// Header fields, in order: name, then value.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// The settings of a Server.
struct ServerOptions {
  /// I/O threads, each with its own event loop and its own connections; 0 picks one per core.
  /// One is the default: an I/O thread never blocks, and the clients and the kernel's network
  /// work need the other cores of a small machine more than a second loop would.
  unsigned threads = 1;
  /// One more I/O thread, for the plain HTTP connections that were served: after its first
  /// answer that succeeded (a status below 400) on a connection kept alive, the connection moves
  /// to that thread for good. New connections, and those only refused so far (credentials not
  /// known, a full queue of checks, a rate limit), stay on the threads above; so a flood of them,
  /// however busy it keeps those threads, never queues ahead of a client that was served, such
  /// as a scraper whose credentials are known. A TLS connection stays on the thread it came to.
  bool separate_served = true;
  /// Largest request-header block; larger ones are answered 431.
  size_t max_header_bytes = 1 << 20;
  /// Makes every connection speak TLS: called for each accepted connection, on its I/O thread,
  /// for the context of its handshake, which the connection keeps until it closes. Empty: plain
  /// HTTP. A null result closes the connection.
  std::function<std::shared_ptr<boost::asio::ssl::context>()> tls_context = {};
  /// How long a TLS client may take from its connection to the end of its handshake.
  std::chrono::milliseconds tls_handshake_timeout{10000};
  /// Added to every answer, the server's own refusals included, unless the handler set the same
  /// header. Names must be tokens and values free of CR and LF: the caller checks them.
  HeaderList headers = {};
  /// When set, called as each connection is accepted, on its I/O thread and before
  /// `tls_context`, for the headers that take the place of `headers` on that connection's
  /// answers, kept until it closes; so headers that change apply to the next connection. Null:
  /// `headers`.
  std::function<std::shared_ptr<const HeaderList>()> connection_headers = {};
};

class ServerImpl;

/// An HTTP/1.1 server: one coroutine per connection, keep-alive, no time-outs but that of a TLS
/// handshake. Over TLS, a plain HTTP request is answered 400 and closed. Handlers whose
/// Blocking() is true run on a thread of their own, so the I/O threads never wait on them. A
/// handler that throws is answered 500. Listening and accepted sockets are close-on-exec.
/// Thread safety: Shutdown may be called from any thread while ListenAndServe runs on another.
class Server {
 public:
  /// `addr` is "host:port" (empty host: every interface). `handler` is borrowed and must outlive
  /// the server.
  Server(std::string addr, Handler& handler, ServerOptions options = {});
  /// Closes every connection and waits for running blocking handlers to return.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& Addr() const { return addr_; }

  /// Binds the address as OpenListener does, with its error on failure.
  Status Listen();
  /// The bound port, once Listen succeeded.
  uint16_t Port() const;
  /// Serves on the bound listener (binding first if needed) until Shutdown begins, then returns
  /// an error for which IsServerClosed holds; any other error (binding) is returned as it is.
  Status Serve();
  Status ListenAndServe() { return Serve(); }

  /// Stops accepting, closes idle connections at once and waits for active ones to finish, up
  /// to `deadline`. Returns an error for which IsDeadlineExceeded holds when connections were
  /// still active at the deadline.
  Status Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  std::string addr_;
  std::unique_ptr<ServerImpl> impl_;
};

/// The result of Serve after Shutdown began.
bool IsServerClosed(const Status& s);
/// The result of Shutdown when its deadline passed first.
bool IsDeadlineExceeded(const Status& s);

}  // namespace sg::http
