// The request parser: which fields make the request's header, and how much of a body it takes.

#include "http/beast_request.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <string>

namespace sg::http {
namespace {

namespace bhttp = boost::beast::http;

// Feeds `text` to `parser` in one piece, as far as it goes.
boost::beast::error_code Parse(RequestParser& parser, const std::string& text) {
  // eager(true) lets one put go on from the header into the body. Turning off Beast's body_limit
  // leaves DiscardBody's count as the only limit on the body.
  parser.eager(true);
  parser.body_limit(boost::none);
  boost::beast::error_code ec;
  size_t used = 0;
  while (used < text.size() && !ec && !parser.is_done()) {
    const size_t n = parser.put(boost::asio::buffer(text.data() + used, text.size() - used), ec);
    // put can consume less than it is given, so the loop feeds the rest. A zero return with no
    // error means the parser wants more input than the text holds, so the loop stops instead of
    // spinning.
    if (n == 0 && !ec) break;
    used += n;
  }
  return ec;
}

TEST(RequestParser, TrailerFieldsNeverJoinTheHeader) {
  const std::string head =
      "POST /metrics HTTP/1.1\r\nHost: t\r\nX-Head: 1\r\nTransfer-Encoding: chunked\r\n"
      "Trailer: Authorization\r\n\r\n";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"credentials", "5\r\nhello\r\n0\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n"},
      {"no data", "0\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\nX-Head: 2\r\n\r\n"},
      {"several", "1\r\na\r\n0\r\nX-Tail: t\r\nauthorization: x\r\nHost: evil\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestParser parser;
    // The parse must succeed: on_field_impl drops trailer fields without setting an error.
    ASSERT_FALSE(Parse(parser, head + c.body));
    ASSERT_TRUE(parser.is_done());
    const auto& h = parser.get().base();
    EXPECT_EQ(h.count(bhttp::field::authorization), 0u);
    EXPECT_EQ(h.count("X-Tail"), 0u);
    // The trailer's "Host: evil" must neither add a second Host nor replace the header's value.
    EXPECT_EQ(h.count(bhttp::field::host), 1u);
    EXPECT_EQ(h[bhttp::field::host], "t");
    EXPECT_EQ(h.count("X-Head"), 1u);
    EXPECT_EQ(h["X-Head"], "1");
  }
}

TEST(RequestParser, KeepsTheHeadersOwnFields) {
  RequestParser parser;
  ASSERT_FALSE(
      Parse(parser, "GET / HTTP/1.1\r\nHost: t\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n"));
  // req borrows the parser's header, so the parser must outlive it.
  const BeastRequest req(parser.get().base(), "/", "");
  // Beast's field lookup ignores case, so the lowercase name finds the "Authorization" field.
  EXPECT_EQ(req.Header("authorization"), "Basic YWxpY2U6c2VjcmV0");
}

TEST(RequestParser, TakesAtMostTheDiscardedBodyLimit) {
  const struct {
    const char* name;
    std::string request;
    bool fits;
  } cases[] = {
      {"length at the limit",
       "POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(kMaxDiscardedBody, 'a'),
       true},
      {"length past it",
       "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n" + std::string(kMaxDiscardedBody + 1, 'a'),
       false},
      {"chunks past it",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" + std::string(0x8000, 'a') +
           "\r\n8000\r\n" + std::string(0x8000, 'a') + "\r\n1\r\na\r\n0\r\n\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestParser parser;
    const boost::beast::error_code ec = Parse(parser, c.request);
    if (c.fits) {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_TRUE(parser.is_done());
    } else {
      // Only the error code is checked here; the parser stops short of done.
      EXPECT_EQ(ec, bhttp::error::body_limit);
    }
  }
}

}  // namespace
}  // namespace sg::http
