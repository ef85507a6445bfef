// TLS contexts from real certificates: what fails to load and why, and real handshakes for each
// kind of client authentication and protocol version.

#include "webconfig/tls_context.h"

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <fstream>
#include <string>

#include "webconfig/tls_test_support.h"

namespace sg::webconfig {
namespace {

using testutil::Certificates;
using testutil::Client;
using testutil::Handshake;
using testutil::Outcome;

class TlsContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new Certificates(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  static TlsServerConfig Server(const std::string& name) {
    TlsServerConfig c;
    c.cert_file = (*certs_)(name + ".crt");
    c.key_file = (*certs_)(name + ".key");
    return c;
  }

  static std::shared_ptr<boost::asio::ssl::context> Make(const TlsServerConfig& c) {
    auto ctx = NewTlsContext(c);
    EXPECT_TRUE(ctx.ok()) << ctx.error().message();
    return ctx.ok() ? *ctx : nullptr;
  }

  static inline Certificates* certs_ = nullptr;
};

TEST_F(TlsContext, LoadErrorsNameTheFile) {
  const Certificates& c = *certs_;
  std::ofstream(c("empty.pem")).flush();
  std::ofstream(c("big.pem")) << std::string((1 << 20) + 1, 'A');
  std::ofstream(c("corrupt.pem"))
      << "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  ASSERT_EQ(std::system(("openssl pkey -in '" + c("server-1.key") +
                         "' -aes256 -passout pass:x -out '" + c("encrypted.key") + "' 2>/dev/null")
                            .c_str()),
            0);
  const struct {
    std::string cert, key, ca;
    std::string error;
  } cases[] = {
      {c("missing.crt"), c("server-1.key"), "",
       "cert_file " + c("missing.crt") + ": open: no such file or directory"},
      {c("server-1.crt"), c("missing.key"), "",
       "key_file " + c("missing.key") + ": open: no such file or directory"},
      {c.dir(), c("server-1.key"), "", "cert_file " + c.dir() + ": read: is a directory"},
      {c("big.pem"), c("server-1.key"), "",
       "cert_file " + c("big.pem") + ": larger than 1048576 bytes"},
      {c("server-1.key"), c("server-1.key"), "",
       "cert_file " + c("server-1.key") + ": no PEM certificate"},
      {c("empty.pem"), c("server-1.key"), "",
       "cert_file " + c("empty.pem") + ": no PEM certificate"},
      {c("corrupt.pem"), c("server-1.key"), "",
       "cert_file " + c("corrupt.pem") + ": no PEM certificate (bad base64 decode)"},
      {c("server-1.crt"), c("server-1.crt"), "",
       "key_file " + c("server-1.crt") + ": no PEM private key"},
      {c("server-1.crt"), c("encrypted.key"), "",
       "key_file " + c("encrypted.key") +
           ": the key is encrypted; the server needs it without a pass phrase"},
      {c("server-1.crt"), c("wrong.key"), "",
       "key_file " + c("wrong.key") + " does not match cert_file " + c("server-1.crt")},
      {c("server-1.crt"), c("server-2.key"), "",
       "key_file " + c("server-2.key") + " does not match cert_file " + c("server-1.crt")},
      {c("server-1.crt"), c("server-1.key"), c("missing.crt"),
       "client_ca_file " + c("missing.crt") + ": open: no such file or directory"},
      {c("server-1.crt"), c("server-1.key"), c("empty.pem"),
       "client_ca_file " + c("empty.pem") + ": no PEM certificate"},
      {c("server-1.crt"), c("server-1.key"), c("server-1.key"),
       "client_ca_file " + c("server-1.key") + ": no PEM certificate"},
  };
  for (const auto& k : cases) {
    TlsServerConfig config;
    config.cert_file = k.cert;
    config.key_file = k.key;
    config.client_ca_file = k.ca;
    config.client_auth =
        k.ca.empty() ? ClientAuth::kNoClientCert : ClientAuth::kRequireAndVerifyClientCert;
    auto got = NewTlsContext(config);
    ASSERT_FALSE(got.ok()) << k.error;
    EXPECT_EQ(got.error().message(), k.error);
  }
}

TEST_F(TlsContext, ServesItsCertificateAndChain) {
  const Certificates& c = *certs_;
  auto ctx = Make(Server("server-1"));
  ASSERT_TRUE(ctx);
  Outcome o = Handshake(*ctx, {.ca_file = c("ca.crt"), .certs = &c});
  EXPECT_TRUE(o.server_ok) << o.server_error;
  EXPECT_TRUE(o.client_ok) << o.client_error;
  EXPECT_EQ(o.server_name, "server-1");
  EXPECT_EQ(o.version, "TLSv1.3");
  EXPECT_FALSE(o.server_saw_cert);

  // A certificate of an intermediate CA: the client, which knows only the root, needs the
  // intermediate that follows it in the file.
  TlsServerConfig chained;
  chained.cert_file = c("chain.crt");
  chained.key_file = c("server-3.key");
  ctx = Make(chained);
  ASSERT_TRUE(ctx);
  o = Handshake(*ctx, {.ca_file = c("ca.crt"), .certs = &c});
  EXPECT_TRUE(o.client_ok) << o.client_error;
  EXPECT_EQ(o.server_name, "server-3");

  Outcome other = Handshake(*ctx, {.ca_file = c("other-ca.crt"), .certs = &c});
  EXPECT_FALSE(other.client_ok);
  EXPECT_NE(other.client_error.find("certificate verify failed"), std::string::npos)
      << other.client_error;
}

TEST_F(TlsContext, AnExpiredServerCertificateLoadsAndClientsRefuseIt) {
  const Certificates& c = *certs_;
  // The server serves what it is given; checking dates is the client's part.
  TlsServerConfig config;
  config.cert_file = c("client-expired.crt");
  config.key_file = c("client-expired.key");
  auto ctx = Make(config);
  ASSERT_TRUE(ctx);
  Outcome o = Handshake(*ctx, {.ca_file = c("ca.crt"), .certs = &c});
  EXPECT_FALSE(o.client_ok);
  EXPECT_NE(o.client_error.find("certificate verify failed"), std::string::npos) << o.client_error;
}

TEST_F(TlsContext, ClientAuthenticationKinds) {
  const Certificates& c = *certs_;
  // Whether the connection works for a client with no certificate, a valid one, an expired
  // one, and one of another CA.
  const struct {
    ClientAuth auth;
    bool none, valid, expired, stranger;
  } cases[] = {
      {ClientAuth::kNoClientCert, true, true, true, true},
      {ClientAuth::kRequestClientCert, true, true, true, true},
      {ClientAuth::kRequireAnyClientCert, false, true, true, true},
      {ClientAuth::kVerifyClientCertIfGiven, true, true, false, false},
      {ClientAuth::kRequireAndVerifyClientCert, false, true, false, false},
  };
  for (const auto& k : cases) {
    TlsServerConfig config = Server("server-1");
    config.client_auth = k.auth;
    if (k.auth != ClientAuth::kNoClientCert) config.client_ca_file = c("ca.crt");
    auto ctx = Make(config);
    ASSERT_TRUE(ctx);
    const std::string name(ClientAuthName(k.auth));
    const std::pair<const char*, bool> clients[] = {
        {"", k.none}, {"client", k.valid}, {"client-expired", k.expired}, {"stranger", k.stranger}};
    for (const auto& [cert, works] : clients) {
      Outcome o = Handshake(*ctx, {.ca_file = c("ca.crt"), .cert_name = cert, .certs = &c});
      EXPECT_EQ(o.server_ok, works) << name << " with '" << cert << "': " << o.server_error;
      EXPECT_EQ(o.client_ok, works) << name << " with '" << cert << "': " << o.client_error;
      // A certificate reaches the server only when it asks for one.
      const bool asks = k.auth != ClientAuth::kNoClientCert;
      if (works) {
        EXPECT_EQ(o.server_saw_cert, asks && *cert != '\0') << name << " " << cert;
      }
    }
  }
}

TEST_F(TlsContext, ProtocolVersions) {
  const Certificates& c = *certs_;
  const struct {
    TlsVersion min, max;
    int client_max;       // 0: the client's default, up to TLS 1.3
    const char* version;  // negotiated, or null: refused
  } cases[] = {
      {TlsVersion::kTls12, TlsVersion::kTls13, 0, "TLSv1.3"},
      {TlsVersion::kTls12, TlsVersion::kTls13, TLS1_2_VERSION, "TLSv1.2"},
      {TlsVersion::kTls12, TlsVersion::kTls13, TLS1_1_VERSION, nullptr},
      {TlsVersion::kTls12, TlsVersion::kTls13, TLS1_VERSION, nullptr},
      {TlsVersion::kTls12, TlsVersion::kTls12, 0, "TLSv1.2"},
      {TlsVersion::kTls13, TlsVersion::kTls13, TLS1_2_VERSION, nullptr},
      {TlsVersion::kTls11, TlsVersion::kTls13, TLS1_1_VERSION, "TLSv1.1"},
      {TlsVersion::kTls10, TlsVersion::kTls13, TLS1_VERSION, "TLSv1"},
  };
  for (const auto& k : cases) {
    TlsServerConfig config = Server("server-1");
    config.min_version = k.min;
    config.max_version = k.max;
    auto ctx = Make(config);
    ASSERT_TRUE(ctx);
    Outcome o = Handshake(*ctx, {.ca_file = c("ca.crt"), .max_version = k.client_max, .certs = &c});
    const std::string label = std::string(TlsVersionName(k.min)) + ".." +
                              std::string(TlsVersionName(k.max)) + " client max " +
                              std::to_string(k.client_max);
    EXPECT_EQ(o.client_ok, k.version != nullptr) << label << ": " << o.client_error;
    if (k.version != nullptr) {
      EXPECT_EQ(o.version, k.version) << label;
    }
  }
}

}  // namespace
}  // namespace sg::webconfig
