// TLS contexts from real certificates: what fails to load and why, and real handshakes for each
// kind of client authentication and protocol version.

#include "webconfig/tls_context.h"

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(TlsContext, InlinePemServesAsItsFileDoes) {
  const Certificates& c = *certs_;
  // Every mix of the two forms gives the same server, verifying the same clients.
  for (int mask = 0; mask < 8; ++mask) {
    TlsServerConfig config;
    (mask & 1 ? config.cert : config.cert_file) =
        mask & 1 ? Contents(c("chain.crt")) : c("chain.crt");
    (mask & 2 ? config.key : config.key_file) =
        mask & 2 ? Contents(c("server-3.key")) : c("server-3.key");
    (mask & 4 ? config.client_ca : config.client_ca_file) =
        mask & 4 ? Contents(c("ca.crt")) : c("ca.crt");
    config.client_auth = ClientAuth::kRequireAndVerifyClientCert;
    auto ctx = Make(config);
    ASSERT_TRUE(ctx) << mask;
    Outcome o = Handshake(*ctx, {.ca_file = c("ca.crt"), .cert_name = "client", .certs = &c});
    EXPECT_TRUE(o.client_ok) << mask << ": " << o.client_error;
    EXPECT_EQ(o.server_name, "server-3") << mask;
    EXPECT_FALSE(
        Handshake(*ctx, {.ca_file = c("ca.crt"), .cert_name = "stranger", .certs = &c}).server_ok)
        << mask;
  }
}

TEST_F(TlsContext, InlinePemErrorsNameTheKeyAndNeverTheText) {
  const Certificates& c = *certs_;
  const std::string secret =
      "-----BEGIN PRIVATE KEY-----\nU0VDUkVUU0VDUkVUU0VDUkVU\n-----END PRIVATE KEY-----\n";
  const struct {
    std::string cert, key, ca;
    std::string error;
  } cases[] = {
      {"not a certificate", Contents(c("server-1.key")), "", "cert: no PEM certificate"},
      {Contents(c("server-1.crt")), secret, "", "key: no PEM private key (nested asn1 error)"},
      {Contents(c("server-1.crt")), Contents(c("server-1.crt")), "", "key: no PEM private key"},
      {Contents(c("server-1.crt")), Contents(c("server-2.key")), "", "key does not match cert"},
      {Contents(c("server-1.crt")), Contents(c("server-1.key")), "garbage",
       "client_ca: no PEM certificate"},
      {Contents(c("server-1.crt")), std::string((1 << 20) + 1, 'K'), "",
       "key: larger than 1048576 bytes"},
  };
  for (const auto& k : cases) {
    TlsServerConfig config;
    config.cert = k.cert;
    config.key = k.key;
    config.client_ca = k.ca;
    config.client_auth =
        k.ca.empty() ? ClientAuth::kNoClientCert : ClientAuth::kRequireAndVerifyClientCert;
    auto got = NewTlsContext(config);
    ASSERT_FALSE(got.ok()) << k.error;
    EXPECT_EQ(got.error().message(), k.error);
    EXPECT_EQ(got.error().message().find("U0VDUkVU"), std::string::npos);
  }
  // A key file that does not match an inline certificate, and the other way round.
  TlsServerConfig mixed;
  mixed.cert = Contents(c("server-1.crt"));
  mixed.key_file = c("server-2.key");
  auto got = NewTlsContext(mixed);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "key_file " + c("server-2.key") + " does not match cert");
  mixed = {};
  mixed.cert_file = c("server-1.crt");
  mixed.key = Contents(c("server-2.key"));
  got = NewTlsContext(mixed);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "key does not match cert_file " + c("server-1.crt"));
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

TEST_F(TlsContext, ClientAllowedSansAdmitOnlyCertificatesCarryingOne) {
  const Certificates& c = *certs_;
  // Which clients get in, for each list: `client` carries DNS client.example, IP 10.0.0.7, IP
  // 2001:db8::7, e-mail ops@example.org and URI spiffe://example.org/prometheus; `client-other`
  // DNS other.example and IP 10.0.0.8; `stranger` (another CA) none; the CN never counts.
  const struct {
    std::vector<std::string> sans;
    bool client, other, stranger;
  } cases[] = {
      {{"client.example"}, true, false, false},
      {{"other.example"}, false, true, false},
      {{"nobody.example", "10.0.0.7"}, true, false, false},
      {{"2001:db8:0:0:0:0:0:7"}, true, false, false},
      {{"::ffff:10.0.0.8"}, false, true, false},
      {{"ops@example.org"}, true, false, false},
      {{"spiffe://example.org/prometheus"}, true, false, false},
      {{"client.example", "other.example"}, true, true, false},
      // Exact texts: no case folding, no wildcard, no prefix, and the CN is no SAN.
      {{"Client.example"}, false, false, false},
      {{"*.example"}, false, false, false},
      {{"spiffe://example.org"}, false, false, false},
      {{"client"}, false, false, false},
      {{"stranger"}, false, false, false},
  };
  for (const ClientAuth auth :
       {ClientAuth::kRequireAnyClientCert, ClientAuth::kRequireAndVerifyClientCert}) {
    for (const auto& k : cases) {
      TlsServerConfig config = Server("server-1");
      config.client_auth = auth;
      config.client_ca_file = c("ca.crt");
      config.client_allowed_sans = k.sans;
      auto ctx = Make(config);
      ASSERT_TRUE(ctx);
      std::string label = std::string(ClientAuthName(auth)) + " [";
      for (const auto& san : k.sans) label += san + " ";
      label += "]";
      // The stranger's CA is unknown, so RequireAndVerifyClientCert refuses it anyway.
      const std::pair<const char*, bool> clients[] = {
          {"", false}, {"client", k.client}, {"client-other", k.other}, {"stranger", k.stranger}};
      for (const auto& [cert, works] : clients) {
        Outcome o = Handshake(*ctx, {.ca_file = c("ca.crt"), .cert_name = cert, .certs = &c});
        EXPECT_EQ(o.server_ok, works) << label << " with '" << cert << "': " << o.server_error;
        EXPECT_EQ(o.client_ok, works) << label << " with '" << cert << "': " << o.client_error;
      }
    }
  }
  // Without a client CA, RequireAnyClientCert matches the names alone.
  TlsServerConfig any = Server("server-1");
  any.client_auth = ClientAuth::kRequireAnyClientCert;
  any.client_allowed_sans = {"client.example"};
  auto ctx = Make(any);
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(
      Handshake(*ctx, {.ca_file = c("ca.crt"), .cert_name = "client", .certs = &c}).client_ok);
  EXPECT_FALSE(Handshake(*ctx, {.ca_file = c("ca.crt"), .cert_name = "client-other", .certs = &c})
                   .server_ok);
}

TEST_F(TlsContext, CipherSuitesAndTheirOrder) {
  const Certificates& c = *certs_;
  const std::string aes128 = "ECDHE-ECDSA-AES128-GCM-SHA256";
  const std::string aes256 = "ECDHE-ECDSA-AES256-GCM-SHA384";
  const std::string chacha = "ECDHE-ECDSA-CHACHA20-POLY1305";
  // TLS 1.2 clients offering `offer` in their order; the suite agreed, or empty: refused.
  const struct {
    std::vector<std::string> server;
    bool prefer_server;
    std::string offer;
    std::string agreed;
  } cases[] = {
      {{aes256, aes128}, true, aes128 + ":" + aes256, aes256},
      {{aes256, aes128}, false, aes128 + ":" + aes256, aes128},
      {{aes128, aes256}, true, aes256 + ":" + aes128, aes128},
      {{aes128, aes256}, false, aes256 + ":" + aes128, aes256},
      {{chacha}, true, aes128 + ":" + chacha, chacha},
      {{aes128}, true, aes256 + ":" + chacha, ""},
      {{}, true, chacha, chacha},
  };
  for (const auto& k : cases) {
    TlsServerConfig config = Server("server-1");
    config.cipher_suites = k.server;
    config.prefer_server_cipher_suites = k.prefer_server;
    auto ctx = Make(config);
    ASSERT_TRUE(ctx);
    Outcome o = Handshake(
        *ctx,
        {.ca_file = c("ca.crt"), .max_version = TLS1_2_VERSION, .ciphers = k.offer, .certs = &c});
    const std::string label = "prefer " + std::to_string(k.prefer_server) + " offer " + k.offer;
    EXPECT_EQ(o.client_ok, !k.agreed.empty()) << label << ": " << o.client_error;
    EXPECT_EQ(o.cipher, k.agreed) << label;
  }
}

TEST_F(TlsContext, CurvePreferences) {
  const Certificates& c = *certs_;
  const struct {
    std::vector<std::string> server;
    std::string offer;  // the client's groups, in its order
    int client_max;
    std::string agreed;  // empty: refused
  } cases[] = {
      // The server's order wins. Over TLS 1.2 the list also bounds the curve of an ECDSA
      // certificate, so the tests' P-256 certificate needs P-256 in it there.
      {{"P-384", "P-256"}, "P-256:P-384", TLS1_2_VERSION, "secp384r1"},
      {{"X25519", "P-256"}, "P-256:X25519", TLS1_2_VERSION, "x25519"},
      // Over TLS 1.3 a key share the client sent in a group of the list is taken as it is.
      {{"P-384", "X25519"}, "X25519:P-384", 0, "x25519"},
      {{"P-384", "X25519"}, "P-256:P-384", 0, "secp384r1"},
      {{"P-521"}, "X25519:P-521", 0, "secp521r1"},
      {{"X25519"}, "P-256:P-384", 0, ""},
      {{"X25519", "P-256"}, "P-384", TLS1_2_VERSION, ""},
  };
  for (const auto& k : cases) {
    TlsServerConfig config = Server("server-1");
    config.curves = k.server;
    auto ctx = Make(config);
    ASSERT_TRUE(ctx);
    Outcome o = Handshake(
        *ctx,
        {.ca_file = c("ca.crt"), .max_version = k.client_max, .groups = k.offer, .certs = &c});
    const std::string label = "offer " + k.offer + " max " + std::to_string(k.client_max);
    EXPECT_EQ(o.client_ok, !k.agreed.empty()) << label << ": " << o.client_error;
    EXPECT_EQ(o.group, k.agreed) << label;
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
