#pragma once

// The server's TLS context as the web configuration describes it, through OpenSSL.

#include <memory>

#include "base/error.h"
#include "webconfig/web_config.h"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace sg::webconfig {

/// The most a certificate, key or CA file may hold.
inline constexpr size_t kMaxPemBytes = size_t{1} << 20;

/// A server context for Asio's SSL streams: the protocol versions from `min_version` to
/// `max_version`; the certificate (then any intermediates) and the private key, which must match
/// it; client certificates as `client_auth` says, verified against `client_ca_file`, whose CAs
/// are also named to clients; when `client_allowed_sans` is not empty, a client certificate
/// without a Subject Alternative Name equal to one of them fails the handshake (IP addresses
/// compare as addresses, the other names as exact texts); the TLS 1.2 suites and the groups in
/// the order given, the server's order winning when `prefer_server_cipher_suites`; no
/// renegotiation. TLS 1.0 and 1.1 need
/// OpenSSL's security level 0 (their signatures use SHA-1), so a `min_version` below TLS12 lowers
/// it to that. Errors name the key and the file: "cert_file /x/s.crt: open: no such file or
/// directory", "cert_file /x/s.crt: no PEM certificate", "key_file /x/s.key does not match
/// cert_file /x/s.crt", "client_ca_file /x/ca.crt: no PEM certificate", "key: no PEM private
/// key", "key does not match cert".
/// Thread safety: may be called from any thread; the context, once made, is only read by
/// OpenSSL and may serve any number of connections on any threads.
Result<std::shared_ptr<boost::asio::ssl::context>> NewTlsContext(const TlsServerConfig& config);

}  // namespace sg::webconfig
