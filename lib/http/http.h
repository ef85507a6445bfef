#pragma once

// A small HTTP/1.1 server layer with a classic path multiplexer. Beast stays inside the .cpp
// files; handlers see only the plain interfaces below.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace sg::http {

/// The incoming request as a handler sees it. Valid only during the handler call.
class Request {
 public:
  virtual ~Request() = default;
  virtual std::string_view Method() const = 0;
  /// The request-target exactly as received, e.g. "/metrics?x=1".
  virtual std::string_view Target() const = 0;
  /// The path part of the target (before '?'), undecoded.
  virtual std::string_view Path() const = 0;
  /// The query part of the target, without '?'; empty when absent.
  virtual std::string_view Query() const = 0;
  /// The first value of a header field (case-insensitive name), if present.
  virtual std::optional<std::string_view> Header(std::string_view name) const = 0;
};

/// The response being written. Status 200 goes out with the first body bytes unless
/// WriteHeader was called first. Headers set after that are ignored.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  /// Sets a header field, replacing any earlier value.
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  virtual void RemoveHeader(std::string_view name) = 0;
  /// The first call wins; later calls are ignored.
  virtual void WriteHeader(int status) = 0;
  /// Appends body bytes (copied). Returns false once the client is gone.
  virtual bool Write(std::string_view bytes) = 0;
  /// Appends body bytes that outlive the response (pre-rendered pages): not copied.
  virtual bool WriteStatic(std::string_view bytes) { return Write(bytes); }
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void ServeHTTP(ResponseWriter& w, const Request& r) = 0;
  /// True for handlers that may block for long (a scrape): the server runs them off its I/O
  /// threads. Fast handlers run inline.
  virtual bool Blocking() const { return false; }
  /// The handler that will answer `r`; a multiplexer returns the matched route.
  virtual Handler& Route(const Request&) { return *this; }
};

/// The plain error reply: status, "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff",
/// body `message` + "\n".
void Error(ResponseWriter& w, std::string_view message, int status);

/// The reason phrase of a status code ("Not Found"); empty for unknown codes.
std::string_view StatusText(int status);

/// Cleans a URL path: one leading "/", no repeated slashes, no "." or ".." elements; a trailing
/// "/" is kept exactly when `path` ends in one ("/a/." gives "/a", "/a/./" gives "/a/").
std::string CleanPath(std::string_view path);

/// A path multiplexer with the classic prefix rules: a pattern without a trailing "/" matches only
/// that path; one ending in "/" matches the subtree below it, the longest such pattern winning; an
/// exact match beats every subtree. Unclean paths and subtree roots asked for without their "/"
/// are redirected (301, query kept). Method and host play no part. Unmatched paths get 404.
/// Thread safety: register during set-up only; afterwards routing is read-only and may run on
/// any number of threads.
class ServeMux final : public Handler {
 public:
  ServeMux() = default;
  ServeMux(const ServeMux&) = delete;
  ServeMux& operator=(const ServeMux&) = delete;

  /// Registers a borrowed handler, which must outlive the multiplexer. Refuses an empty pattern,
  /// one that does not begin with "/" and a second registration of the same pattern.
  Status Handle(std::string_view pattern, Handler& handler);
  /// Registers a handler that the multiplexer then owns.
  Status Handle(std::string_view pattern, std::unique_ptr<Handler> handler);

  void ServeHTTP(ResponseWriter& w, const Request& r) override;
  /// The matched handler, or the multiplexer itself when it answers with a redirect or 404.
  Handler& Route(const Request& r) override;

 private:
  struct Entry {
    Handler* handler;
    std::unique_ptr<Handler> owned;
  };
  // Matches a clean path; nullptr when nothing matches.
  Handler* Match(std::string_view path) const;
  // True when `path` + "/" is a registered subtree and `path` itself is not registered.
  bool RedirectToSubtree(std::string_view path) const;

  std::map<std::string, Entry, std::less<>> exact_;
  // Subtree patterns ("/a/"), longest first, for the prefix search.
  std::vector<std::pair<std::string, Handler*>> subtrees_;
};

struct ServerOptions {
  /// I/O threads, each with its own event loop and its own connections; 0 picks one per core.
  /// One is the default: an I/O thread never blocks, and the clients and the kernel's network
  /// work need the other cores of a small machine more than a second loop would.
  unsigned threads = 1;
  /// Largest request-header block; larger ones are answered 431.
  size_t maxHeaderBytes = 1 << 20;
};

class ServerImpl;

/// An HTTP/1.1 server: one coroutine per connection, keep-alive, no time-outs. Handlers whose
/// Blocking() is true run on a thread of their own, so the I/O threads never wait on them.
/// Listening and accepted sockets are close-on-exec.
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

  /// Binds the address ("listen tcp <addr>: bind: <OS message>" on failure). The port is a
  /// number in 0-65535 (0: any free port) or a service name; a number out of range fails with
  /// "listen tcp: address <port>: invalid port", whatever the host.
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
