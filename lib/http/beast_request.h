#pragma once

// Internal to lib/http: the request on Beast's side. The parser the session reads a request with,
// and the view of its head that handlers get.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "http/request.h"

namespace sg::http {

/// The most of a request body the server reads, only to drop it: no handler reads a body.
inline constexpr std::size_t kMaxDiscardedBody = 64 * 1024;

/// The body of a request as the server keeps it: not at all. Up to kMaxDiscardedBody bytes of it
/// are read, to let the answer reach a client still sending; a longer body is a body_limit error.
/// Beast checks its own body limit against Content-Length only while it reads the header, before
/// the server knows whether it wants the body, so the count is kept here.
struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool is_request, class Fields>
    reader(boost::beast::http::header<is_request, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      const std::size_t n = boost::asio::buffer_size(buffers);
      if (n > kMaxDiscardedBody - read_) {
        ec = boost::beast::http::error::body_limit;
        return 0;
      }
      read_ += n;
      ec = {};
      return n;
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    std::size_t read_ = 0;
  };
};

/// Beast's request parser with fields of any length refused as too large, and trailer fields
/// dropped. Beast stores a field in at most 64 KiB and throws for a longer name or value, out of
/// the reading operation and past the connection's coroutine, which would then never end. Beast
/// reports the fields of a chunked body's trailer like those of the header; joined to the header,
/// a trailer could carry credentials or other fields the header was checked without.
class RequestParser final : public boost::beast::http::request_parser<DiscardBody> {
  static constexpr size_t kMaxField = std::numeric_limits<std::uint16_t>::max() - 2;

  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override {
    if (name_string.size() > kMaxField || value.size() > kMaxField) {
      ec = boost::beast::http::error::header_limit;
      return;
    }
    // Past the header, a field is one of the trailer's.
    if (is_header_done()) return;
    get().insert(name, name_string, value);
  }
};

/// A parsed request head as a handler sees it. Borrows the head and the target's parts.
class BeastRequest final : public Request {
 public:
  BeastRequest(const boost::beast::http::request_header<>& h, std::string_view path,
               std::string_view query)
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
  const boost::beast::http::request_header<>& h_;
  std::string_view path_, query_;
};

}  // namespace sg::http
