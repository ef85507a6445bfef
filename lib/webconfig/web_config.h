#pragma once

// The web configuration file: TLS, extra response headers and basic-authentication users, in the
// YAML format that Prometheus exporters share (`--web.config.file`), read and checked at once so
// that a bad file fails before anything listens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "duration/duration.h"

namespace sg::webconfig {

/// Which client certificates the server asks for, and what it does with them.
enum class ClientAuth {
  kNoClientCert,                // asks for none
  kRequestClientCert,           // asks, accepts none, does not verify one
  kRequireAnyClientCert,        // requires one, does not verify it
  kVerifyClientCertIfGiven,     // asks, accepts none, verifies one given
  kRequireAndVerifyClientCert,  // requires one and verifies it
};

/// The name of `auth` as the file writes it ("RequireAndVerifyClientCert").
std::string_view ClientAuthName(ClientAuth auth);

/// TLS protocol versions, in order.
enum class TlsVersion { kTls10, kTls11, kTls12, kTls13 };

/// The name of `version` as the file writes it ("TLS12").
std::string_view TlsVersionName(TlsVersion version);

/// The server's TLS settings. File names are as the file gives them, or, when relative, joined
/// to the folder of the web configuration file.
/// Each PEM is given either as a file or as text (`cert` for `cert_file`, and so on), never both.
struct TlsServerConfig {
  std::string cert_file;  // PEM: the server's certificate, then any intermediates
  std::string key_file;   // PEM: its private key
  std::string cert;       // the PEM of cert_file, given in the file itself
  std::string key;        // the PEM of key_file: a secret, never shown in a message
  ClientAuth client_auth = ClientAuth::kNoClientCert;
  std::string client_ca_file;  // PEM: the CAs that client certificates chain to; may be empty
  std::string client_ca;       // the PEM of client_ca_file, given in the file itself
  TlsVersion min_version = TlsVersion::kTls12;
  TlsVersion max_version = TlsVersion::kTls13;
  // When not empty, a client certificate must carry a Subject Alternative Name (DNS name, IP
  // address, e-mail address or URI) equal to one of these; only with a client_auth that requires
  // a certificate.
  std::vector<std::string> client_allowed_sans;
  // OpenSSL's names of the TLS 1.2 suites offered, in preference order; empty: its defaults.
  std::vector<std::string> cipher_suites;
  // OpenSSL's names of the key-exchange groups, in preference order; empty: its defaults.
  std::vector<std::string> curves;
  // The server's order of suites wins over the client's.
  bool prefer_server_cipher_suites = true;
};

/// A header added to every answer.
struct Header {
  std::string name;
  std::string value;
};

/// A user of basic authentication and the bcrypt hash of their password.
struct User {
  std::string name;
  std::string hash;
};

/// One token bucket in front of every request: `burst` requests at once, then one per
/// `interval`.
struct RateLimit {
  duration::Duration interval{0};  // more than zero
  int64_t burst = 0;               // at least 1
};

/// What the file sets. Everything empty (an empty file) is plain HTTP without authentication.
struct WebConfig {
  std::optional<TlsServerConfig> tls;   // absent: plain HTTP
  std::vector<Header> headers;          // in the file's order
  std::vector<User> users;              // in the file's order; empty: no authentication
  std::optional<RateLimit> rate_limit;  // absent: no limit
};

/// A checked configuration and the warnings its loading gave, one line each, for the caller to
/// log: keys of the common format that are accepted but not implemented, and such.
struct LoadedWebConfig {
  WebConfig config;
  std::vector<std::string> warnings;
};

/// The most the file may hold; a larger file is refused after reading one byte more than this.
inline constexpr size_t kMaxWebConfigBytes = size_t{8} << 20;

/// Reads the file at `path` and checks it as `ParseWebConfig` does. Errors and warnings start
/// with "<path>: ", errors then say what failed: "open: no such file or directory", "read: is a
/// directory", "larger than 8388608 bytes", or one of `ParseWebConfig`'s.
Result<LoadedWebConfig> LoadWebConfig(const std::string& path);

/// Decodes and checks the text of a web configuration file found at `path`: the first YAML
/// document, where a key the format does not know is an error. Certificate and key files are
/// not read here. Errors start with "<path>: ", then a YAML error ("yaml: ...") or the section
/// and the problem ("tls_server_config: cert_file is set but key_file is not"). A user name is
/// never part of a message: users are named by their place in the file ("entry 2").
Result<LoadedWebConfig> ParseWebConfig(std::string_view text, const std::string& path);

}  // namespace sg::webconfig
