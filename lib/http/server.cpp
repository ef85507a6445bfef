// The shape of Beast's awaitable HTTP server: an accept coroutine, and one coroutine per
// connection (session.h) that reads a request, dispatches it and writes the answer.

#include "http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/errno_text.h"
#include "http/diag.h"
#include "http/io_threads.h"
#include "http/listener.h"
#include "http/session.h"
#include "http/short_slice.h"

namespace sg::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using Acceptor = net::basic_socket_acceptor<tcp, Executor>;
using Timer = net::basic_waitable_timer<std::chrono::steady_clock,
                                        net::wait_traits<std::chrono::steady_clock>, Executor>;
constexpr auto kTuple = net::as_tuple(net::use_awaitable_t<Executor>());

namespace {

constexpr std::string_view kServerClosed = "http: Server closed";
constexpr std::string_view kDeadlineExceeded = "http: shutdown deadline exceeded";

// The I/O threads that take new connections.
unsigned AcceptingLoops(const ServerOptions& options) {
  return options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

class ServerImpl {
 public:
  ServerImpl(const std::string& addr, Handler& handler, const ServerOptions& options)
      : addr_(addr),
        handler_(handler),
        options_(options),
        accepting_loops_(AcceptingLoops(options)),
        io_(accepting_loops_ + (options.separate_served ? 1 : 0)),
        acceptor_(io_.Loop(0)),
        env_{handler_, options_, closing_, blocking_calls_} {}

  ~ServerImpl() {
    closing_ = true;
    net::post(acceptor_.get_executor(), [this] { CloseAcceptor(); });
    CloseConnections(/*idle_only=*/false);
    // Blocking handlers use the connection's frame; it must outlive them.
    blocking_calls_.WaitUntilNone();
    io_.Stop();
    // Connections still registered hold sockets of the loops; they go before the loops do.
    conns_.clear();
  }

  Status Listen() {
    std::lock_guard lock(mu_);
    return ListenLocked();
  }

  uint16_t Port() const {
    beast::error_code ec;
    auto ep = acceptor_.local_endpoint(ec);
    return ec ? 0 : ep.port();
  }

  Status Serve() {
    {
      std::lock_guard lock(mu_);
      if (closing_) return Error(std::string(kServerClosed));
      if (!acceptor_.is_open()) {
        if (Status s = ListenLocked()) return s;
      }
      serving_ = true;
      accept_done_ = false;
      io_.Start();
      if (options_.separate_served) {
        // Its thread waits for the clients that were served, and answers them first when the
        // cores are busy with the others.
        net::post(io_.Loop(accepting_loops_), [] { UseShortSlice(); });
      }
      net::co_spawn(acceptor_.get_executor(), Accept(), [this](std::exception_ptr e) {
        if (e) Diag("accept loop ended by an exception");
        std::lock_guard lock(mu_);
        accept_done_ = true;
        cv_.notify_all();
      });
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return accept_done_; });
    return Error(std::string(kServerClosed));
  }

  Status Shutdown(std::chrono::steady_clock::time_point deadline) {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    net::post(acceptor_.get_executor(), [this] { CloseAcceptor(); });
    // Idle connections go at once; active ones close themselves after their answer.
    CloseConnections(/*idle_only=*/true);
    std::unique_lock lock(mu_);
    bool done = cv_.wait_until(lock, deadline,
                               [&] { return conns_.empty() && (!serving_ || accept_done_); });
    if (!done) return Error(std::string(kDeadlineExceeded));
    return std::nullopt;
  }

 private:
  Status ListenLocked() {
    if (acceptor_.is_open()) return std::nullopt;
    Result<Listener> listener = OpenListener(addr_);
    if (!listener) return listener.error();
    protocol_ = listener->Family() == AF_INET6 ? tcp::v6() : tcp::v4();
    beast::error_code ec;
    acceptor_.assign(protocol_, listener->Fd(), ec);
    if (ec) return Error("listen tcp " + addr_ + ": " + ec.message());
    listener->Release();  // the acceptor owns it now
    return std::nullopt;
  }

  void CloseAcceptor() {
    beast::error_code ec;
    acceptor_.close(ec);
  }

  void CloseConnections(bool idle_only) {
    std::lock_guard lock(mu_);
    for (const auto& c : conns_) {
      net::post(c->sock.get_executor(), [c, idle_only] {
        if (idle_only && !c->idle) return;
        beast::error_code ec;
        c->sock.shutdown(tcp::socket::shutdown_both, ec);
        c->sock.close(ec);
      });
    }
  }

  Awaitable<> Accept() {
    Timer backoff(acceptor_.get_executor());
    size_t next = 0;
    std::chrono::milliseconds delay{0};
    while (!closing_) {
      auto [ec] = co_await acceptor_.async_wait(tcp::acceptor::wait_read, kTuple);
      if (ec || closing_ || !acceptor_.is_open()) break;
      for (;;) {
        // accept4 makes the descriptor close-on-exec atomically; a child spawned by a scrape at
        // the same moment cannot inherit it.
        int fd =
            ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          int err = errno;
          if (err == EAGAIN || err == EWOULDBLOCK) break;
          if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
          // Out of descriptors or memory: wait a little and try again; the server keeps serving.
          delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(delay * 2, std::chrono::milliseconds(1000));
          Diag(std::string("Accept error: ") + ErrnoText(err) + "; retrying in " +
               std::to_string(delay.count()) + "ms");
          backoff.expires_after(delay);
          co_await backoff.async_wait(kTuple);
          break;
        }
        delay = std::chrono::milliseconds(0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<Connection>(io_.Loop(next++ % accepting_loops_));
        beast::error_code aec;
        conn->sock.assign(protocol_, fd, aec);
        if (aec) {
          ::close(fd);
          continue;
        }
        {
          std::lock_guard lock(mu_);
          conns_.insert(conn);
        }
        Spawn(conn, Session(conn));
      }
    }
  }

  // Runs `session`, which serves `conn`, on `conn`'s loop; `conn` leaves the list when it ends.
  void Spawn(const std::shared_ptr<Connection>& conn, Awaitable<> session) {
    net::co_spawn(conn->sock.get_executor(), std::move(session),
                  [this, conn](std::exception_ptr e) {
                    if (e) {
                      try {
                        std::rethrow_exception(e);
                      } catch (const std::exception& ex) {
                        Diag(std::string("connection ended by an exception: ") + ex.what());
                      } catch (...) {
                      }
                    }
                    std::lock_guard lock(mu_);
                    conns_.erase(conn);
                    // Only a shutdown waits for the last connection; waking the thread in Serve
                    // for every connection that closes would cost a flood of short connections
                    // a switch of threads each.
                    if (closing_ && conns_.empty()) cv_.notify_all();
                  });
  }

  Awaitable<> Session(std::shared_ptr<Connection> conn) {
    if (options_.connection_headers) conn->headers = options_.connection_headers();
    // The options outlive every session: no ownership to share.
    if (!conn->headers)
      conn->headers = std::shared_ptr<const HeaderList>(std::shared_ptr<void>(), &options_.headers);
    if (options_.tls_context) {
      co_await ServeTls(std::move(conn), env_);
      co_return;
    }
    // Bounded, so that a request part without a size limit of its own (a chunk extension, the
    // trailer) cannot grow it without end: one more read than the largest header block.
    beast::flat_buffer buf(options_.max_header_bytes + 65536);
    conn->moves_once_served = options_.separate_served;
    if (co_await ServeRequests(conn->sock, *conn, env_, buf) && MoveToServedLoop(conn, buf)) {
      co_return;
    }
    beast::error_code ec;
    conn->sock.close(ec);
  }

  // Carries `conn`, just served, over to the loop of served connections with what the client
  // already sent (`buf`). False when its socket could not be moved; it is left as it was.
  bool MoveToServedLoop(const std::shared_ptr<Connection>& conn, beast::flat_buffer& buf) {
    auto moved = std::make_shared<Connection>(io_.Loop(accepting_loops_));
    moved->headers = conn->headers;
    beast::error_code ec;
    // No operation is pending on the socket here: releasing it cancels nothing.
    const int fd = conn->sock.release(ec);
    if (ec) return false;
    moved->sock.assign(protocol_, fd, ec);
    if (ec) {
      ::close(fd);
      return true;
    }
    {
      // Both at once, so that a shutdown waiting for the list to empty never sees it empty
      // between the two.
      std::lock_guard lock(mu_);
      conns_.erase(conn);
      conns_.insert(moved);
    }
    Spawn(moved, Served(moved, std::move(buf)));
    return true;
  }

  // The rest of a connection's requests, on the loop of served connections.
  Awaitable<> Served(std::shared_ptr<Connection> conn, beast::flat_buffer buf) {
    co_await ServeRequests(conn->sock, *conn, env_, buf);
    beast::error_code ec;
    conn->sock.close(ec);
  }

  const std::string addr_;
  Handler& handler_;
  const ServerOptions options_;
  // The loops [0, accepting_loops_) take new connections; the one after them, when the options
  // keep served connections apart, takes those.
  const unsigned accepting_loops_;
  IoThreads io_;
  Acceptor acceptor_;
  tcp protocol_ = tcp::v4();
  std::atomic<bool> closing_{false};
  // Guards conns_, serving_, accept_done_, and acceptor_ until serving starts.
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_set<std::shared_ptr<Connection>> conns_;
  bool serving_ = false;
  bool accept_done_ = false;
  BlockingCalls blocking_calls_;
  // What the sessions borrow of the members above.
  const SessionEnv env_;
};

Server::Server(std::string addr, Handler& handler, ServerOptions options)
    : addr_(std::move(addr)), impl_(std::make_unique<ServerImpl>(addr_, handler, options)) {}

Server::~Server() = default;

Status Server::Listen() { return impl_->Listen(); }
uint16_t Server::Port() const { return impl_->Port(); }
Status Server::Serve() { return impl_->Serve(); }
Status Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  return impl_->Shutdown(deadline);
}

bool IsServerClosed(const Status& s) { return s && s->message() == kServerClosed; }
bool IsDeadlineExceeded(const Status& s) { return s && s->message() == kDeadlineExceeded; }

}  // namespace sg::http
