// The request loop follows the shape of Beast's awaitable HTTP server: read a request, dispatch
// it, write the answer, and again.

#include "http/session.h"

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

}  // namespace

template <class Stream>
Awaitable<> Refuse(Stream& stream, Connection& conn, const SessionEnv& env, beast::flat_buffer& buf,
                   int status, std::string_view body) {
  std::string text = body.empty() ? std::to_string(status) + " " + std::string(StatusText(status))
                                  : std::string(body);
  std::string msg = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n";
  for (const auto& [name, value] : env.options.headers) msg += name + ": " + value + "\r\n";
  msg += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  auto [ec, n] = co_await net::async_write(stream, net::buffer(msg), kTuple);
  if (!ec) co_await LingerAndClose(conn, buf);
}

Awaitable<> LingerAndClose(Connection& conn, beast::flat_buffer& buf) {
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
  while (total < (1u << 20)) {
    buf.clear();
    auto [rec, n] = co_await conn.sock.async_read_some(buf.prepare(16384), kTuple);
    if (rec) break;
    total += n;
  }
  timer.cancel();
  conn.sock.close(ec);
}

template <class Stream>
Awaitable<> ServeRequests(Stream& stream, Connection& c, const SessionEnv& env,
                          beast::flat_buffer& buf) {
  const ServerOptions& options = env.options;
  BufferedResponse res;
  res.SetDefaultHeaders(&options.headers);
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
    if (!parser->is_done()) {
      auto expect = header.find(bhttp::field::expect);
      if (expect != header.end() && EqualsIgnoreCase(expect->value(), "100-continue") &&
          header.version() >= 11) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [wec, wn] = co_await net::async_write(stream, net::buffer(kContinue), kTuple);
        if (wec) break;
      }
      auto [bec, bn] = co_await bhttp::async_read(stream, buf, *parser, kTuple);
      if (bec) {
        if (!IsConnectionError(bec)) co_await Refuse(stream, c, env, buf, 400);
        break;
      }
    }

    const bool keep_alive = parser->get().keep_alive();
    res.Reset();
    if (header.method() == bhttp::verb::options && target == "*") {
      res.WriteHeader(200);
    } else {
      BeastRequest req(header, parts->path, parts->query);
      Handler* blocking = nullptr;
      InvokeHandler(res, [&] {
        Handler& h = env.handler.Route(req);
        if (h.Blocking()) {
          blocking = &h;
        } else {
          h.ServeHTTP(res, req);
        }
      });
      if (blocking) {
        const std::function<void()> serve = [&] {
          InvokeHandler(res, [&] { blocking->ServeHTTP(res, req); });
        };
        // No thread for the handler: nothing answers the request, so the connection goes.
        if (!co_await RunOnOwnThread(serve, env.blocking_calls)) break;
      }
    }
    const bool close = !keep_alive || env.closing;
    const auto& out = res.Finish(header.method() == bhttp::verb::head, close,
                                 keep_alive && header.version() == 10);
    auto [wec, wn] = co_await net::async_write(stream, out, kTuple);
    if (wec) break;
    if (close) {
      beast::error_code ec;
      c.sock.shutdown(net::ip::tcp::socket::shutdown_send, ec);
      break;
    }
    // The request is done with the parser; drop it before the next read.
    parser.reset();
  }
}

template Awaitable<> ServeRequests<Socket>(Socket&, Connection&, const SessionEnv&,
                                           beast::flat_buffer&);
template Awaitable<> ServeRequests<TlsStream>(TlsStream&, Connection&, const SessionEnv&,
                                              beast::flat_buffer&);
template Awaitable<> Refuse<Socket>(Socket&, Connection&, const SessionEnv&, beast::flat_buffer&,
                                    int, std::string_view);
template Awaitable<> Refuse<TlsStream>(TlsStream&, Connection&, const SessionEnv&,
                                       beast::flat_buffer&, int, std::string_view);

}  // namespace sg::http
