/*
 * Tests ValidateURI on accepted forms and on one input for each rejection path. The tests compare
 * whole messages, so the wrapping, the quoting and the lower-cased scheme in them stay fixed.
 */
#include "utils/http.h"

#include <gtest/gtest.h>

namespace sg::utils {
namespace {

TEST(ValidateURI, AcceptsHttpAndHttpsInAnyCase) {
  // Scheme case, userinfo, IPv6 brackets, the opaque "http:opaque" form and a valid escape are all
  // accepted. Everything from '?' on is cut before the path check, including "#frag".
  for (const char* uri : {"http://127.0.0.1:8080/metrics", "https://example.com", "HTTP://X/y",
                          "hTtPs://user:pw@host:443/p?q=1#frag", "http://[::1]:9100/metrics",
                          "http:opaque", "http://h/a%20b"}) {
    // The streamed message is built only when the check fails, which is when the returned error
    // exists.
    EXPECT_FALSE(ValidateURI(uri)) << uri << ": " << ValidateURI(uri)->message();
  }
}

TEST(ValidateURI, RejectsWithItsMessages) {
  struct Case {
    const char* uri;
    const char* message;
  } cases[] = {
      {"ftp://host/file", "unsupported scheme: ftp"},
      {"FTP://host/file", "unsupported scheme: ftp"},
      {"/metrics", "unsupported scheme: "},
      {"*", "unsupported scheme: "},
      {"metrics", R"(invalid URI format: parse "metrics": invalid URI for request)"},
      {"localhost:9100", "unsupported scheme: localhost"},
      {"127.0.0.1:9100", R"(invalid URI format: parse "127.0.0.1:9100": invalid URI for request)"},
      {"", R"(invalid URI format: parse "": empty url)"},
      {"://x", R"(invalid URI format: parse "://x": missing protocol scheme)"},
      {"http://h:abc/",
       R"(invalid URI format: parse "http://h:abc/": invalid port ":abc" after host)"},
      {"http://[::1/", R"(invalid URI format: parse "http://[::1/": missing ']' in host)"},
      {"http://a b/",
       R"(invalid URI format: parse "http://a b/": invalid character " " in host name)"},
      {"http://h/%zz", R"(invalid URI format: parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/\n",
       R"(invalid URI format: parse "http://h/\x0a": invalid control character in URL)"},
  };
  for (const auto& c : cases) {
    Status err = ValidateURI(c.uri);
    // ASSERT ends the test at the first input that wrongly passes, before err-> would be used on
    // an empty Status.
    ASSERT_TRUE(err) << c.uri;
    EXPECT_EQ(err->message(), c.message);
  }
}

}  // namespace
}  // namespace sg::utils
