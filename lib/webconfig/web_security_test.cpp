// The start-up call: a file becomes TLS, authentication and headers, or one error naming it.

#include "webconfig/web_security.h"

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <fstream>
#include <string>

#include "webconfig/tls_test_support.h"

namespace sg::webconfig {
namespace {

TEST(WebSecurity, FromTheFileToWhatTheServerApplies) {
  testutil::Certificates certs;
  // The file sits in the same folder as the certificates, so bare names like server-1.crt resolve
  // there, as the full paths in the mismatch message show.
  const std::string path = certs("web.yml");
  // Each write truncates and replaces the file, and the temporary stream closes at the end of the
  // statement, so every load below reads only its own text.
  auto write = [&](const std::string& text) { std::ofstream(path) << text; };

  // An empty file is valid and yields plain HTTP, with no authentication and no headers.
  write("");
  auto plain = LoadWebSecurity(path);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_FALSE(plain->tls);
  EXPECT_FALSE(plain->auth);
  EXPECT_TRUE(plain->headers.empty());

  // Certificate files relative to the file's folder; `htpasswd -nbBC 4 prometheus secret`.
  write(
      "tls_server_config:\n  cert_file: server-1.crt\n  key_file: server-1.key\n"
      "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n"
      "http_server_config:\n  http2: true\n  headers:\n    X-Frame-Options: deny\n"
      "basic_auth_users:\n"
      "  prometheus: $2y$04$flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW\n");
  auto full = LoadWebSecurity(path);
  ASSERT_TRUE(full.ok()) << full.error().message();
  ASSERT_TRUE(full->tls);
  // A handshake against the loaded context, verified with the test CA, shows that the server
  // presents server-1's certificate.
  EXPECT_EQ(
      testutil::Handshake(*full->tls->Current(), {.ca_file = certs("ca.crt"), .certs = &certs})
          .server_name,
      "server-1");
  ASSERT_TRUE(full->auth);
  // The credential is checked against the bcrypt hash given above.
  EXPECT_EQ(full->auth->Check("Basic cHJvbWV0aGV1czpzZWNyZXQ="), AuthResult::kGranted);
  ASSERT_EQ(full->headers.size(), 1u);
  EXPECT_EQ(full->headers[0].name, "X-Frame-Options");
  // http2 is accepted but yields a warning rather than an error, and the warning carries the path
  // and section.
  EXPECT_EQ(full->warnings,
            std::vector<std::string>{
                path + ": http_server_config: http2 is not supported and is ignored"});
  // The suite applies over TLS 1.2.
  EXPECT_EQ(testutil::Handshake(
                *full->tls->Current(),
                {.ca_file = certs("ca.crt"), .max_version = TLS1_2_VERSION, .certs = &certs})
                .cipher,
            "ECDHE-ECDSA-AES256-GCM-SHA384");

  // A key that does not belong to the certificate fails the whole load, and the message names both
  // resolved paths.
  write("tls_server_config:\n  cert_file: server-1.crt\n  key_file: server-2.key\n");
  auto mismatch = LoadWebSecurity(path);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(), path + ": tls_server_config: key_file " +
                                            certs("server-2.key") + " does not match cert_file " +
                                            certs("server-1.crt"));

  // A plain-text password is rejected, with entries counted from 1.
  write("basic_auth_users:\n  prometheus: secret\n");
  auto plain_password = LoadWebSecurity(path);
  ASSERT_FALSE(plain_password.ok());
  EXPECT_EQ(plain_password.error().message(),
            path +
                ": basic_auth_users: entry 1: hash is not bcrypt: it must start with $2a$, "
                "$2b$ or $2y$");
}

}  // namespace
}  // namespace sg::webconfig
