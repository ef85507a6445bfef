// The request loop follows the shape of Beast's awaitable HTTP server: read a request, dispatch
// it, write the answer, and again.

#include "http/session.h"

#include <poll.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/ascii.h"
#include "http/beast_request.h"
#include "http/buffered_response.h"
#include "http/invoke_handler.h"
#include "http/request_target.h"
#include "http/status_text.h"

namespace sg::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Timer = net::basic_waitable_timer<std::chrono::steady_clock,
                                        net::wait_traits<std::chrono::steady_clock>, Executor>;
constexpr auto kTuple = net::as_tuple(net::use_awaitable_t<Executor>());

namespace {

bool IsConnectionError(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == net::error::eof ||
         ec == net::error::operation_aborted || ec == net::error::connection_reset ||
         ec == net::error::bad_descriptor || ec == bhttp::error::partial_message ||
         ec.category() == net::error::get_system_category() ||
         ec.category() == net::error::get_ssl_category() || ec == net::ssl::error::stream_truncated;
}

// Whether the client of the connection on `fd` has closed it or reset it. A client that only
// half-closed after its request looks the same and is taken as gone too.
bool PeerGone(int fd) {
  pollfd p{.fd = fd, .events = POLLRDHUP, .revents = 0};
  if (::poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

template <class Stream>
Awaitable<> Refuse(Stream& stream, Connection& conn, const SessionEnv& /*env*/,
                   beast::flat_buffer& buf, int status, std::string_view body) {
  std::string text = body.empty() ? std::to_string(status) + " " + std::string(StatusText(status))
                                  : std::string(body);
  std::string msg = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n";
  for (const auto& [name, value] : *conn.headers) msg += name + ": " + value + "\r\n";
  msg += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  auto [ec, n] = co_await net::async_write(stream, net::buffer(msg), kTuple);
  if (!ec) co_await LingerAndClose(conn, buf);
}

Awaitable<> LingerAndClose(Connection& conn, beast::flat_buffer& buf, size_t max_bytes) {
  beast::error_code ec;
  conn.sock.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  Timer timer(conn.sock.get_executor());
  timer.expires_after(std::chrono::milliseconds(500));
  timer.async_wait([&conn](beast::error_code tec) {
    if (!tec) {
      beast::error_code e;
      conn.sock.close(e);
    }
  });
  // Raw bytes, also under TLS: they are only read to be dropped.
  size_t total = 0;
  while (total < max_bytes) {
    buf.clear();
    auto [rec, n] = co_await conn.sock.async_read_some(
        buf.prepare(std::min<size_t>(16384, max_bytes - total)), kTuple);
    if (rec) break;
    total += n;
  }
  timer.cancel();
  conn.sock.close(ec);
}

template <class Stream>
Awaitable<bool> ServeRequests(Stream& stream, Connection& c, const SessionEnv& env,
                              beast::flat_buffer& buf) {
  const ServerOptions& options = env.options;
  BufferedResponse res;
  res.SetDefaultHeaders(c.headers.get());
  for (;;) {
    if (buf.size() == 0) {
      c.idle = true;
      if (env.closing) break;
      // Waiting for the first byte of a request: idle, so a shutdown may close it at once.
      auto [ec, n] = co_await stream.async_read_some(buf.prepare(4096), kTuple);
      if (ec) break;
      buf.commit(n);
    }
    c.idle = false;

    std::optional<RequestParser> parser;
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(
        std::min<size_t>(options.max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
    parser->body_limit(boost::none);
    auto [hec, hn] = co_await bhttp::async_read_header(stream, buf, *parser, kTuple);
    if (hec == bhttp::error::header_limit) {
      co_await Refuse(stream, c, env, buf, 431);
      break;
    }
    if (hec) {
      if (!IsConnectionError(hec)) co_await Refuse(stream, c, env, buf, 400);
      break;
    }
    const auto& header = parser->get().base();
    // A transfer coding that does not end in "chunked" leaves the body's length unknown;
    // guessing it would let the body's bytes be read as a further request.
    if (header.find(bhttp::field::transfer_encoding) != header.end() && !parser->chunked()) {
      co_await Refuse(stream, c, env, buf, 400);
      break;
    }
    const std::string_view target = header.target();
    const std::optional<RequestTarget> parts = ParseRequestTarget(header.method_string(), target);
    if (!parts) {
      co_await Refuse(stream, c, env, buf, 400);
      break;
    }
    // The answer is made before any of the body is read: no handler reads a body, and a
    // refusal (credentials above all) must not cost reading one, nor invite it with "100
    // Continue". A request with a body ends its connection: at most kMaxDiscardedBody of the
    // body is read, and what follows it cannot be trusted to start a request.
    const bool has_body = !parser->is_done();
    const bool keep_alive = parser->get().keep_alive();
    res.Reset();
    bool shed = false;  // answered without running its handler: the queue was full
    if (header.method() == bhttp::verb::options && target == "*") {
      res.WriteHeader(200);
    } else {
      BeastRequest req(header, parts->path, parts->query);
      Handler* routed = nullptr;
      InvokeHandler(res, [&] { routed = &env.handler.Route(req); });
      if (routed != nullptr && routed->Queue() != nullptr) {
        const std::function<void()> serve = [&] {
          InvokeHandler(res, [&] { routed->ServeHTTP(res, req); });
        };
        const int fd = c.sock.native_handle();
        const std::function<bool()> gone = [fd] { return PeerGone(fd); };
        const Queued outcome =
            co_await RunQueued(serve, gone, *routed->Queue(), env.blocking_calls);
        // Its client has gone: no one to answer.
        if (outcome == Queued::kGone) break;
        if (outcome == Queued::kFull) {
          res.Reset();
          res.SetHeader("Retry-After", "1");
          WriteError(res, "503 Service Unavailable", 503);
          shed = true;
          routed = nullptr;
        } else if (res.Status() != 0) {
          routed = nullptr;
        } else {
          // Passed on: the handler its Route gives answers, never one that queues again.
          Handler* queued = routed;
          routed = nullptr;
          InvokeHandler(res, [&] {
            Handler& next = queued->Route(req);
            if (next.Queue() != nullptr) throw std::logic_error("a request queued twice");
            routed = &next;
          });
        }
      }
      if (routed != nullptr) {
        if (routed->Blocking()) {
          const std::function<void()> serve = [&] {
            InvokeHandler(res, [&] { routed->ServeHTTP(res, req); });
          };
          // No thread for the handler: nothing answers the request, so the connection goes.
          if (!co_await RunOnOwnThread(serve, env.blocking_calls)) break;
        } else {
          InvokeHandler(res, [&] { routed->ServeHTTP(res, req); });
        }
      }
    }
    bool body_unread = has_body;
    if (has_body && res.Status() < 400) {
      auto expect = header.find(bhttp::field::expect);
      if (expect != header.end() && EqualsIgnoreCase(expect->value(), "100-continue") &&
          header.version() >= 11) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [wec, wn] = co_await net::async_write(stream, net::buffer(kContinue), kTuple);
        if (wec) break;
      }
      auto [bec, bn] = co_await bhttp::async_read(stream, buf, *parser, kTuple);
      if (bec && bec != bhttp::error::body_limit) {
        if (!IsConnectionError(bec)) co_await Refuse(stream, c, env, buf, 400);
        break;
      }
      body_unread = bec == bhttp::error::body_limit;
    }

    const bool close = !keep_alive || env.closing || has_body || shed;
    const auto& out = res.Finish(header.method() == bhttp::verb::head, close,
                                 keep_alive && header.version() == 10);
    auto [wec, wn] = co_await net::async_write(stream, out, kTuple);
    if (wec) break;
    if (close) {
      // Unread input would turn a plain close into a reset that may discard the answer.
      if (body_unread) {
        co_await LingerAndClose(c, buf, kMaxDiscardedBody);
      } else {
        beast::error_code ec;
        c.sock.shutdown(net::ip::tcp::socket::shutdown_send, ec);
      }
      break;
    }
    if (c.moves_once_served && res.Status() < 400) co_return true;
    // The request is done with the parser; drop it before the next read.
    parser.reset();
  }
  co_return false;
}

template Awaitable<bool> ServeRequests<Socket>(Socket&, Connection&, const SessionEnv&,
                                               beast::flat_buffer&);
template Awaitable<bool> ServeRequests<TlsStream>(TlsStream&, Connection&, const SessionEnv&,
                                                  beast::flat_buffer&);
template Awaitable<> Refuse<Socket>(Socket&, Connection&, const SessionEnv&, beast::flat_buffer&,
                                    int, std::string_view);
template Awaitable<> Refuse<TlsStream>(TlsStream&, Connection&, const SessionEnv&,
                                       beast::flat_buffer&, int, std::string_view);

}  // namespace sg::http
