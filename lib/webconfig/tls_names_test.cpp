// The format's names of cipher suites and curves: each one taken maps to a name OpenSSL
// accepts, and each one refused says why.

#include "webconfig/tls_names.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace sg::webconfig {
namespace {

// Lets a unique_ptr free the context with SSL_CTX_free when the test ends, including when an
// ASSERT returns early.
struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// Each accepted suite must map to its expected OpenSSL name and be taken by OpenSSL as a cipher
// list. Each refused name must fail with its exact error text.
TEST(TlsNames, CipherSuites) {
  // One server context serves every case; each successful SSL_CTX_set_cipher_list call replaces
  // the list set by the previous case.
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_server_method()));
  ASSERT_TRUE(ctx);
  const struct {
    const char* name;
    const char* openssl;  // null: refused with `error`
    // Read only when openssl is null, and compared with the whole error message.
    const char* error;
  } cases[] = {
      {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", nullptr},
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", nullptr},
      {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", nullptr},
      {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", nullptr},
      {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305", nullptr},
      {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", nullptr},
      {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305", nullptr},
      {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305", nullptr},
      {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA", nullptr},
      {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA", nullptr},
      {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA", nullptr},
      {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA", nullptr},
      {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256", nullptr},
      {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384", nullptr},
      {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", nullptr},
      {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA", nullptr},
      {"TLS_RSA_WITH_RC4_128_SHA", nullptr, "\"TLS_RSA_WITH_RC4_128_SHA\" is insecure"},
      {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", nullptr,
       "\"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA\" is insecure"},
      {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", nullptr,
       "\"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256\" is insecure"},
      {"TLS_AES_128_GCM_SHA256", nullptr,
       "\"TLS_AES_128_GCM_SHA256\" is a TLS 1.3 suite; only TLS 1.2 suites can be chosen"},
      {"ECDHE-RSA-AES128-GCM-SHA256", nullptr,
       "\"ECDHE-RSA-AES128-GCM-SHA256\" is not a known cipher suite"},
      {"tls_ecdhe_rsa_with_aes_128_gcm_sha256", nullptr,
       "\"tls_ecdhe_rsa_with_aes_128_gcm_sha256\" is not a known cipher suite"},
      {"", nullptr, "\"\" is not a known cipher suite"},
  };
  for (const auto& k : cases) {
    auto got = OpenSslCipherName(k.name);
    // A name expected to be refused stops here: ASSERT_FALSE ends the test at the first one that
    // maps. An unexpected success is therefore never handed to OpenSSL.
    if (k.openssl == nullptr) {
      ASSERT_FALSE(got.ok()) << k.name;
      EXPECT_EQ(got.error().message(), k.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << k.name << ": " << got.error().message();
    // The table mirrors kCiphers entry for entry. Both CHACHA20 spellings are expected to give the
    // same OpenSSL name.
    EXPECT_EQ(*got, k.openssl);
    // The name is one OpenSSL knows: a list of it alone selects a suite.
    EXPECT_EQ(SSL_CTX_set_cipher_list(ctx.get(), got->c_str()), 1) << *got;
  }
}

// Every refused curve shares one message, built from the case's own name. An OpenSSL spelling
// ("P-256"), a lowercased name and an unlisted curve all get the same full list.
TEST(TlsNames, Curves) {
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_server_method()));
  ASSERT_TRUE(ctx);
  const struct {
    const char* name;
    const char* openssl;
  } cases[] = {
      {"X25519", "X25519"}, {"CurveP256", "P-256"}, {"CurveP384", "P-384"}, {"CurveP521", "P-521"},
      {"P-256", nullptr},   {"curvep256", nullptr}, {"X448", nullptr},
  };
  for (const auto& k : cases) {
    auto got = OpenSslGroupName(k.name);
    if (k.openssl == nullptr) {
      ASSERT_FALSE(got.ok()) << k.name;
      EXPECT_EQ(got.error().message(), "\"" + std::string(k.name) +
                                           "\" is not one of X25519, CurveP256, CurveP384, "
                                           "CurveP521");
      continue;
    }
    ASSERT_TRUE(got.ok()) << k.name;
    EXPECT_EQ(*got, k.openssl);
    // SSL_CTX_set1_groups_list returns 1 only for groups OpenSSL knows, so this shows the mapped
    // name works as a groups list on its own.
    EXPECT_EQ(SSL_CTX_set1_groups_list(ctx.get(), got->c_str()), 1) << *got;
  }
}

}  // namespace
}  // namespace sg::webconfig
