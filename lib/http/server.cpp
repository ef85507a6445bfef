// The connection loop follows the shape of Beast's awaitable HTTP server: an accept coroutine,
// and one coroutine per connection that reads a request, dispatches it and writes the answer.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "http/http.h"
#include "http/request_target.h"
#include "log/log.h"

namespace sg::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
// Each I/O thread runs its own io_context and owns the connections it was given, so handlers of
// one connection never run concurrently and no strand or type-erased executor is needed.
using Executor = net::io_context::executor_type;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Acceptor = net::basic_socket_acceptor<tcp, Executor>;
using Timer = net::basic_waitable_timer<std::chrono::steady_clock,
                                        net::wait_traits<std::chrono::steady_clock>, Executor>;
template <class T = void>
using Awaitable = net::awaitable<T, Executor>;
constexpr net::use_awaitable_t<Executor> use_awaitable;
constexpr auto kTuple = net::as_tuple(use_awaitable);

namespace {

constexpr std::string_view kServerClosed = "http: Server closed";
constexpr std::string_view kDeadlineExceeded = "http: shutdown deadline exceeded";

// Diagnostics of the server itself (a failed accept) go to standard error.
void Diag(std::string_view message) {
  std::string line = "http: ";
  line += message;
  line += '\n';
  ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
}

// A request body is read to keep the connection in step, but no handler reads it.
struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      return net::buffer_size(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

// Beast stores a field in at most 64 KiB and throws for a longer name or value, out of the
// reading operation and past the connection's coroutine, which would then never end. Such a
// field is refused as too large instead.
class Parser final : public bhttp::request_parser<DiscardBody> {
  static constexpr size_t kMaxField = std::numeric_limits<std::uint16_t>::max() - 2;

  void on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (name_string.size() > kMaxField || value.size() > kMaxField) {
      ec = bhttp::error::header_limit;
      return;
    }
    get().insert(name, name_string, value);
  }
};

class BeastRequest final : public Request {
 public:
  BeastRequest(const bhttp::request_header<>& h, std::string_view path, std::string_view query)
      : h_(h), path_(path), query_(query) {}
  std::string_view Method() const override { return h_.method_string(); }
  std::string_view Target() const override { return h_.target(); }
  std::string_view Path() const override { return path_; }
  std::string_view Query() const override { return query_; }
  std::optional<std::string_view> Header(std::string_view name) const override {
    auto it = h_.find(name);
    if (it == h_.end()) return std::nullopt;
    return it->value();
  }

 private:
  const bhttp::request_header<>& h_;
  std::string_view path_, query_;
};

bool IEquals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// "Date: <IMF-fixdate>\r\n", refreshed at most once a second per thread.
std::string_view DateLine() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local time_t last = -1;
  thread_local char buf[64];
  thread_local size_t len = 0;
  time_t now = ::time(nullptr);
  if (now != last) {
    struct tm tm;
    ::gmtime_r(&now, &tm);
    int n = std::snprintf(buf, sizeof buf, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n",
                          kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                          tm.tm_hour, tm.tm_min, tm.tm_sec);
    len = n > 0 ? static_cast<size_t>(n) : 0;
    last = now;
  }
  return {buf, len};
}

// The response of one request. One per connection, reused: header slots and buffers keep their
// capacity, so a handler that writes static bytes costs no allocation once the connection is warm.
class Response final : public ResponseWriter {
 public:
  void Reset() {
    used_ = 0;
    status_ = 0;
    body_.clear();
    pieces_.clear();
  }

  void SetHeader(std::string_view name, std::string_view value) override {
    if (status_ != 0) return;
    for (size_t i = 0; i < used_; ++i) {
      if (IEquals(headers_[i].first, name)) {
        headers_[i].second.assign(value);
        return;
      }
    }
    if (used_ == headers_.size()) headers_.emplace_back();
    headers_[used_].first.assign(name);
    headers_[used_].second.assign(value);
    ++used_;
  }

  void RemoveHeader(std::string_view name) override {
    if (status_ != 0) return;
    for (size_t i = 0; i < used_; ++i) {
      if (IEquals(headers_[i].first, name)) {
        std::swap(headers_[i], headers_[used_ - 1]);
        --used_;
        return;
      }
    }
  }

  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status < 100 || status > 999 ? 500 : status;
  }

  bool Write(std::string_view bytes) override {
    WriteHeader(200);
    if (bytes.empty()) return true;
    pieces_.push_back({nullptr, body_.size(), bytes.size()});
    body_.append(bytes);
    return true;
  }

  bool WriteStatic(std::string_view bytes) override {
    WriteHeader(200);
    if (!bytes.empty()) pieces_.push_back({bytes.data(), 0, bytes.size()});
    return true;
  }

  int status() const { return status_; }
  bool HasHeader(std::string_view name) const {
    for (size_t i = 0; i < used_; ++i) {
      if (IEquals(headers_[i].first, name)) return true;
    }
    return false;
  }

  // Serialises the head and gathers the buffers to send; valid until the next Reset.
  const std::vector<net::const_buffer>& Finish(bool head, bool close, bool http10KeepAlive) {
    WriteHeader(200);
    size_t length = 0;
    for (const auto& p : pieces_) length += p.len;
    bool bodyAllowed = status_ >= 200 && status_ != 204 && status_ != 304;
    out_.clear();
    out_ += "HTTP/1.1 ";
    char num[24];
    auto r = std::to_chars(num, num + sizeof num, status_);
    out_.append(num, r.ptr);
    out_ += ' ';
    out_ += StatusText(status_);
    out_ += "\r\n";
    if (bodyAllowed && length > 0 && !HasHeader("Content-Type")) {
      out_ += "Content-Type: text/plain; charset=utf-8\r\n";
    }
    for (size_t i = 0; i < used_; ++i) {
      const auto& [name, value] = headers_[i];
      // The framing is ours to set.
      if (IEquals(name, "Content-Length") || IEquals(name, "Connection") ||
          IEquals(name, "Transfer-Encoding")) {
        continue;
      }
      out_ += name;
      out_ += ": ";
      out_ += value;
      out_ += "\r\n";
    }
    out_ += DateLine();
    if (bodyAllowed) {
      out_ += "Content-Length: ";
      r = std::to_chars(num, num + sizeof num, length);
      out_.append(num, r.ptr);
      out_ += "\r\n";
    }
    if (close) {
      out_ += "Connection: close\r\n";
    } else if (http10KeepAlive) {
      out_ += "Connection: keep-alive\r\n";
    }
    out_ += "\r\n";
    buffers_.clear();
    buffers_.push_back(net::buffer(out_));
    if (bodyAllowed && !head) {
      for (const auto& p : pieces_) {
        buffers_.push_back(net::buffer(p.data ? p.data : body_.data() + p.offset, p.len));
      }
    }
    return buffers_;
  }

 private:
  struct Piece {
    const char* data;  // static bytes, or nullptr for a range of body_
    size_t offset;
    size_t len;
  };
  std::vector<std::pair<std::string, std::string>> headers_;
  size_t used_ = 0;
  int status_ = 0;
  std::string body_;
  std::vector<Piece> pieces_;
  std::string out_;
  std::vector<net::const_buffer> buffers_;
};

// Splits "host:port" by the classic rule: brackets around an IPv6 host, else exactly one colon.
Status SplitHostPort(const std::string& addr, std::string& host, std::string& port) {
  auto fail = [&](std::string_view why) {
    return sg::Error("address " + addr + ": " + std::string(why));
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

class ServerImpl {
 public:
  ServerImpl(const std::string& addr, Handler& handler, const ServerOptions& options)
      : addr_(addr),
        handler_(handler),
        options_(options),
        loops_(MakeLoops(options.threads)),
        acceptor_(loops_[0]->ioc.get_executor()) {}

  ~ServerImpl() {
    closing_ = true;
    net::post(acceptor_.get_executor(), [this] { CloseAcceptor(); });
    CloseConnections(/*idleOnly=*/false);
    {
      // Blocking handlers use the connection's frame; it must outlive them.
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return blocking_ == 0; });
    }
    for (auto& l : loops_) {
      l->work.reset();
      l->ioc.stop();
    }
    for (auto& l : loops_) {
      if (l->thread.joinable()) l->thread.join();
    }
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
      if (closing_) return sg::Error(std::string(kServerClosed));
      if (!acceptor_.is_open()) {
        if (Status s = ListenLocked()) return s;
      }
      serving_ = true;
      acceptDone_ = false;
      StartThreads();
      net::co_spawn(acceptor_.get_executor(), Accept(), [this](std::exception_ptr e) {
        if (e) Diag("accept loop ended by an exception");
        std::lock_guard lock(mu_);
        acceptDone_ = true;
        cv_.notify_all();
      });
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return acceptDone_; });
    return sg::Error(std::string(kServerClosed));
  }

  Status Shutdown(std::chrono::steady_clock::time_point deadline) {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    net::post(acceptor_.get_executor(), [this] { CloseAcceptor(); });
    // Idle connections go at once; active ones close themselves after their answer.
    CloseConnections(/*idleOnly=*/true);
    std::unique_lock lock(mu_);
    bool done = cv_.wait_until(lock, deadline,
                               [&] { return conns_.empty() && (!serving_ || acceptDone_); });
    if (!done) return sg::Error(std::string(kDeadlineExceeded));
    return std::nullopt;
  }

 private:
  struct Conn {
    explicit Conn(Executor ex) : sock(ex) {}
    Socket sock;
    // Touched on the connection's I/O thread only.
    bool idle = true;
  };

  Status ListenLocked() {
    if (acceptor_.is_open()) return std::nullopt;
    std::string host, port;
    if (Status s = SplitHostPort(addr_, host, port)) {
      return s->Wrap("listen tcp: ");
    }
    std::string prefix = "listen tcp " + addr_ + ": ";
    beast::error_code ec;
    tcp::resolver resolver(loops_[0]->ioc);
    // The port is checked before the host is looked up: a bad port fails the same for every host,
    // and a number out of range must never become another port (the kernel would pick one for 0).
    uint16_t portNum = 0;
    if (std::optional<long> number = PortNumber(port)) {
      if (*number < 0 || *number > 65535) {
        return sg::Error("listen tcp: address " + port + ": invalid port");
      }
      portNum = static_cast<uint16_t>(*number);
    } else {
      auto results = resolver.resolve("", port, tcp::resolver::passive, ec);
      if (ec || results.empty()) {
        return sg::Error("listen tcp: lookup tcp/" + port + ": unknown port");
      }
      portNum = results.begin()->endpoint().port();
    }
    tcp::endpoint ep;
    beast::error_code aec;
    auto literal = net::ip::make_address(host, aec);
    if (host.empty()) {
      ep = tcp::endpoint(tcp::v6(), portNum);
    } else if (!aec) {
      ep = tcp::endpoint(literal, portNum);  // no name lookup for an address literal
    } else {
      auto results = resolver.resolve(host, std::to_string(portNum), tcp::resolver::passive, ec);
      if (ec) return sg::Error(prefix + "lookup " + host + ": " + ec.message());
      bool found = false;
      // A name with both families listens on its first IPv4 address.
      for (const auto& r : results) {
        if (!found || (r.endpoint().address().is_v4() && !ep.address().is_v4())) {
          ep = r.endpoint();
          found = true;
        }
      }
      if (!found) return sg::Error(prefix + "lookup " + host + ": no such host");
    }
    // Made close-on-exec from the start: children of the process must not inherit it.
    int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 && host.empty()) {
      ep = tcp::endpoint(tcp::v4(), ep.port());
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0) return sg::Error(prefix + "socket: " + log::ErrnoText(errno));
    int one = 1, zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ep.protocol() == tcp::v6()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, ep.data(), static_cast<socklen_t>(ep.size())) != 0) {
      int err = errno;
      ::close(fd);
      return sg::Error(prefix + "bind: " + log::ErrnoText(err));
    }
    if (::listen(fd, SOMAXCONN) != 0) {
      int err = errno;
      ::close(fd);
      return sg::Error(prefix + "listen: " + log::ErrnoText(err));
    }
    protocol_ = ep.protocol();
    acceptor_.assign(ep.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      return sg::Error(prefix + ec.message());
    }
    return std::nullopt;
  }

  void StartThreads() {
    for (auto& l : loops_) {
      if (l->thread.joinable()) continue;
      l->thread = std::thread([this, &ioc = l->ioc] {
        for (;;) {
          try {
            ioc.run();
            return;
          } catch (const std::exception& e) {
            Diag(std::string("I/O thread: ") + e.what());
          }
        }
      });
    }
  }

  void CloseAcceptor() {
    beast::error_code ec;
    acceptor_.close(ec);
  }

  void CloseConnections(bool idleOnly) {
    std::lock_guard lock(mu_);
    for (const auto& c : conns_) {
      net::post(c->sock.get_executor(), [c, idleOnly] {
        if (idleOnly && !c->idle) return;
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
          Diag(std::string("Accept error: ") + log::ErrnoText(err) + "; retrying in " +
               std::to_string(delay.count()) + "ms");
          backoff.expires_after(delay);
          co_await backoff.async_wait(kTuple);
          break;
        }
        delay = std::chrono::milliseconds(0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<Conn>(loops_[next++ % loops_.size()]->ioc.get_executor());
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
        net::co_spawn(conn->sock.get_executor(), Session(conn), [this, conn](std::exception_ptr e) {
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
          cv_.notify_all();
        });
      }
    }
  }

  // Runs `fn` on a thread of its own and resumes the calling coroutine when it returns. The
  // result is false when `fn` threw or no thread could be started.
  template <class Fn>
  auto RunBlocking(Fn& fn) {
    return net::async_initiate<decltype(use_awaitable), void(bool)>(
        [this, &fn](auto handler) {
          using Handler = decltype(handler);
          struct State {
            std::optional<Handler> handler;
            std::optional<net::executor_work_guard<Executor>> work;
          };
          auto state = std::make_shared<State>();
          state->work.emplace(net::get_associated_executor(handler));
          state->handler.emplace(std::move(handler));
          auto complete = [](State& st, bool ok) {
            auto ex = st.work->get_executor();
            net::post(ex, [h = std::move(*st.handler), ok]() mutable { std::move(h)(ok); });
            st.handler.reset();
            st.work.reset();
          };
          {
            std::lock_guard lock(mu_);
            ++blocking_;
          }
          try {
            std::thread([this, &fn, state, complete] {
              bool ok = true;
              try {
                fn();
              } catch (const std::exception& e) {
                Diag(std::string("handler failed: ") + e.what());
                ok = false;
              } catch (...) {
                ok = false;
              }
              complete(*state, ok);
              std::lock_guard lock(mu_);
              --blocking_;
              cv_.notify_all();
            }).detach();
          } catch (const std::system_error& e) {
            Diag(std::string("cannot start a handler thread: ") + e.what());
            complete(*state, false);
            std::lock_guard lock(mu_);
            --blocking_;
          }
        },
        use_awaitable);
  }

  // Writes a canned error answer and closes the connection.
  Awaitable<> Refuse(Conn& c, beast::flat_buffer& buf, int status) {
    std::string text = std::to_string(status) + " " + std::string(StatusText(status));
    std::string msg = "HTTP/1.1 " + text +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                      "Content-Length: " +
                      std::to_string(text.size()) + "\r\n\r\n" + text;
    auto [ec, n] = co_await net::async_write(c.sock, net::buffer(msg), kTuple);
    if (!ec) co_await Linger(c, buf);
  }

  // Half-closes and reads what the client still sends for a short while, so that unread input
  // does not turn the close into a reset that would discard the answer.
  Awaitable<> Linger(Conn& c, beast::flat_buffer& buf) {
    beast::error_code ec;
    c.sock.shutdown(tcp::socket::shutdown_send, ec);
    Timer timer(c.sock.get_executor());
    timer.expires_after(std::chrono::milliseconds(500));
    timer.async_wait([&c](beast::error_code tec) {
      if (!tec) {
        beast::error_code e;
        c.sock.close(e);
      }
    });
    size_t total = 0;
    while (total < (1u << 20)) {
      buf.clear();
      auto [rec, n] = co_await c.sock.async_read_some(buf.prepare(16384), kTuple);
      if (rec) break;
      total += n;
    }
    timer.cancel();
    c.sock.close(ec);
  }

  Awaitable<> Session(std::shared_ptr<Conn> conn) {
    Conn& c = *conn;
    // Bounded, so that a request part without a size limit of its own (a chunk extension, the
    // trailer) cannot grow it without end: one more read than the largest header block.
    beast::flat_buffer buf(options_.maxHeaderBytes + 65536);
    Response res;
    std::string decoded;
    for (;;) {
      if (buf.size() == 0) {
        c.idle = true;
        if (closing_) break;
        // Waiting for the first byte of a request: idle, so a shutdown may close it at once.
        auto [ec, n] = co_await c.sock.async_read_some(buf.prepare(4096), kTuple);
        if (ec) break;
        buf.commit(n);
      }
      c.idle = false;

      std::optional<Parser> parser;
      parser.emplace();
      parser->header_limit(static_cast<std::uint32_t>(
          std::min<size_t>(options_.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
      parser->body_limit(boost::none);
      auto [hec, hn] = co_await bhttp::async_read_header(c.sock, buf, *parser, kTuple);
      if (hec == bhttp::error::header_limit) {
        co_await Refuse(c, buf, 431);
        break;
      }
      if (hec) {
        if (!IsConnectionError(hec)) co_await Refuse(c, buf, 400);
        break;
      }
      const auto& header = parser->get().base();
      // A transfer coding that does not end in "chunked" leaves the body's length unknown;
      // guessing it would let the body's bytes be read as a further request.
      if (header.find(bhttp::field::transfer_encoding) != header.end() && !parser->chunked()) {
        co_await Refuse(c, buf, 400);
        break;
      }
      const std::string_view target = header.target();
      const std::optional<RequestTarget> parts = ParseRequestTarget(header.method_string(), target);
      if (!parts) {
        co_await Refuse(c, buf, 400);
        break;
      }
      if (!parser->is_done()) {
        auto expect = header.find(bhttp::field::expect);
        if (expect != header.end() && IEquals(expect->value(), "100-continue") &&
            header.version() >= 11) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [wec, wn] = co_await net::async_write(c.sock, net::buffer(kContinue), kTuple);
          if (wec) break;
        }
        auto [bec, bn] = co_await bhttp::async_read(c.sock, buf, *parser, kTuple);
        if (bec) {
          if (!IsConnectionError(bec)) co_await Refuse(c, buf, 400);
          break;
        }
      }

      bool keepAlive = parser->get().keep_alive();
      res.Reset();
      bool ok = true;
      if (header.method() == bhttp::verb::options && target == "*") {
        res.WriteHeader(200);
      } else {
        BeastRequest req(header, parts->path, parts->query);
        Handler* h = nullptr;
        try {
          h = &handler_.Route(req);
        } catch (...) {
          ok = false;
        }
        if (h && h->Blocking()) {
          auto fn = [&] { h->ServeHTTP(res, req); };
          ok = co_await RunBlocking(fn);
        } else if (h) {
          try {
            h->ServeHTTP(res, req);
          } catch (const std::exception& e) {
            Diag(std::string("handler failed: ") + e.what());
            ok = false;
          } catch (...) {
            ok = false;
          }
        }
      }
      if (!ok) break;  // a failed handler leaves no answer to trust: drop the connection
      bool close = !keepAlive || closing_;
      const auto& out = res.Finish(header.method() == bhttp::verb::head, close,
                                   keepAlive && header.version() == 10);
      auto [wec, wn] = co_await net::async_write(c.sock, out, kTuple);
      if (wec) break;
      if (close) {
        beast::error_code ec;
        c.sock.shutdown(tcp::socket::shutdown_send, ec);
        break;
      }
      // The request is done with the parser; drop it before the next read.
      parser.reset();
    }
    beast::error_code ec;
    c.sock.close(ec);
  }

  static bool IsConnectionError(const beast::error_code& ec) {
    return ec == bhttp::error::end_of_stream || ec == net::error::eof ||
           ec == net::error::operation_aborted || ec == net::error::connection_reset ||
           ec == net::error::bad_descriptor || ec == bhttp::error::partial_message ||
           ec.category() == net::error::get_system_category();
  }

  const std::string addr_;
  Handler& handler_;
  const ServerOptions options_;
  struct Loop {
    // One thread per context: the hint lets Asio skip work meant for several threads.
    net::io_context ioc{1};
    std::optional<net::executor_work_guard<Executor>> work{ioc.get_executor()};
    std::thread thread;
  };
  static std::vector<std::unique_ptr<Loop>> MakeLoops(unsigned n) {
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<Loop>> loops;
    for (unsigned i = 0; i < n; ++i) loops.push_back(std::make_unique<Loop>());
    return loops;
  }
  std::vector<std::unique_ptr<Loop>> loops_;
  Acceptor acceptor_;
  tcp protocol_ = tcp::v4();
  std::atomic<bool> closing_{false};
  // Guards conns_, blocking_, serving_, acceptDone_, and acceptor_ until serving starts.
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_set<std::shared_ptr<Conn>> conns_;
  int blocking_ = 0;
  bool serving_ = false;
  bool acceptDone_ = false;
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
