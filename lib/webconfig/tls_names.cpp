/*
 * Maps the format's names of TLS 1.2 cipher suites and curves to OpenSSL's by a linear search over
 * fixed tables, and gives a reason for every name it refuses. A cipher name is looked up first
 * among the accepted suites. The refused and TLS 1.3 tables are read only on a miss, so they
 * change only the wording of the error. Matching is exact and case-sensitive, so an OpenSSL
 * spelling or a lowercased IANA name falls through to the generic error.
 */
#include "webconfig/tls_names.h"

#include <array>
#include <utility>

#include "base/quote.h"

namespace sg::webconfig {
namespace {

using Names = std::pair<std::string_view, std::string_view>;

// The suites the format accepts, with forward secrecy first as in its own default order.
constexpr std::array<Names, 16> kCiphers{{
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    // The same two under their older, shorter names.
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
}};

// Suites the format knows but refuses: RC4 and 3DES are broken, and CBC with SHA-256 is open
// to timing attacks on its padding.
constexpr std::array<std::string_view, 8> kInsecure{
    "TLS_RSA_WITH_RC4_128_SHA",
    "TLS_RSA_WITH_3DES_EDE_CBC_SHA",
    "TLS_RSA_WITH_AES_128_CBC_SHA256",
    "TLS_ECDHE_ECDSA_WITH_RC4_128_SHA",
    "TLS_ECDHE_RSA_WITH_RC4_128_SHA",
    "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA",
    "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256",
    "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256",
};

// Listed only so a TLS 1.3 name gets its own error; none of these maps to an OpenSSL name.
constexpr std::array<std::string_view, 3> kTls13{
    "TLS_AES_128_GCM_SHA256",
    "TLS_AES_256_GCM_SHA384",
    "TLS_CHACHA20_POLY1305_SHA256",
};

// The first of each pair is the format's name, matched exactly; the second is the name OpenSSL's
// group list takes.
constexpr std::array<Names, 4> kGroups{{
    {"X25519", "X25519"},
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
}};

// Exact comparison over the whole list; an empty name matches nothing, as no entry is empty.
template <size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view name) {
  for (std::string_view n : list) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

// An accepted suite is returned before either refusal check runs, so the order of these checks
// decides which error a name gets. The three error texts are compared byte for byte by the tests.
Result<std::string> OpenSslCipherName(std::string_view name) {
  for (const auto& [ours, openssl] : kCiphers) {
    if (ours == name) return std::string(openssl);
  }
  if (Contains(kInsecure, name)) return Error(Quote(name) + " is insecure");
  if (Contains(kTls13, name)) {
    return Error(Quote(name) + " is a TLS 1.3 suite; only TLS 1.2 suites can be chosen");
  }
  return Error(Quote(name) + " is not a known cipher suite");
}

Result<std::string> OpenSslGroupName(std::string_view name) {
  for (const auto& [ours, openssl] : kGroups) {
    if (ours == name) return std::string(openssl);
  }
  // The list keeps table order, joined by ", "; for "X448" the error reads "X448" in quotes
  // followed by " is not one of X25519, CurveP256, CurveP384, CurveP521".
  std::string list;
  for (const auto& [ours, openssl] : kGroups)
    list += (list.empty() ? "" : ", ") + std::string(ours);
  return Error(Quote(name) + " is not one of " + list);
}

}  // namespace sg::webconfig
