#pragma once

// For the TLS tests of lib/webconfig: certificates made by the `openssl` command in a folder of
// their own, and one handshake over loopback between a server context and a client configured
// case by case, both ends in the test.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace sg::testutil {

/// A folder of PEM files: ca.crt (CA "test-ca"); server-1 and server-2 (CN "server-1",
/// "server-2", both for IP 127.0.0.1, signed by the CA); client (CN "client", with the names
/// DNS client.example, IP 10.0.0.7, IP 2001:db8::7, e-mail ops@example.org and URI
/// spiffe://example.org/prometheus), client-other (CN "client-other", DNS other.example, IP
/// 10.0.0.8) and client-expired (expired a day ago), signed by the CA; stranger, a client
/// certificate of another CA; wrong.key, a key of no certificate; each NAME as NAME.crt and
/// NAME.key. And chain.crt: the certificate of server-3 (CN "server-3", key server-3.key), signed
/// by an intermediate CA that the CA signed, followed by the intermediate's certificate.
class Certificates {
 public:
  Certificates() {
    char tmpl[] = "/tmp/sg-tls-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return;
    }
    dir_ = tmpl;
    Run("openssl req -x509 " + NewKey("ca") + " -out ca.crt -days 3650 -subj /CN=test-ca");
    Run("openssl req -x509 " + NewKey("other-ca") +
        " -out other-ca.crt -days 3650 -subj /CN=other-ca");
    const std::string server = "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
    const std::string client = "extendedKeyUsage=clientAuth\n";
    Sign("server-1", "ca", server, 365);
    Sign("server-2", "ca", server, 365);
    Sign("client", "ca",
         client +
             "subjectAltName=DNS:client.example,IP:10.0.0.7,IP:2001:db8::7,"
             "email:ops@example.org,URI:spiffe://example.org/prometheus\n",
         365);
    Sign("client-other", "ca", client + "subjectAltName=DNS:other.example,IP:10.0.0.8\n", 365);
    Sign("client-expired", "ca", client, -1);
    Sign("stranger", "other-ca", client, 365);
    Sign("intermediate", "ca", "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n", 365);
    Sign("server-3", "intermediate", server, 365);
    Run("cat server-3.crt intermediate.crt > chain.crt");
    Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out wrong.key");
  }
  ~Certificates() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;

  const std::string& dir() const { return dir_; }
  std::string operator()(const std::string& name) const { return dir_ + "/" + name; }

 private:
  static std::string NewKey(const std::string& name) {
    return "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name + ".key";
  }

  void Run(const std::string& command) {
    const std::string full = "cd '" + dir_ + "' && (" + command + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
  }

  // A key and a certificate for CN `name` signed by `ca`, valid for `days` (negative: expired).
  void Sign(const std::string& name, const std::string& ca, const std::string& extensions,
            int days) {
    std::ofstream(dir_ + "/" + name + ".ext") << extensions;
    Run("openssl req -new " + NewKey(name) + " -out " + name + ".csr -subj /CN=" + name);
    Run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".crt -CAkey " + ca +
        ".key -CAcreateserial -out " + name + ".crt -days " + std::to_string(days) + " -extfile " +
        name + ".ext");
  }

  std::string dir_;
};

/// How the client of a test handshake is set up.
struct Client {
  std::string ca_file = "";    // verifies the server against it (and its IP) when set
  std::string cert_name = "";  // sends NAME.crt with NAME.key when set
  int max_version = 0;         // e.g. TLS1_1_VERSION; 0: OpenSSL's default
  std::string ciphers = "";    // the TLS 1.2 suites offered, OpenSSL's list; empty: its default
  std::string groups = "";     // the groups offered, OpenSSL's list; empty: its default
  const Certificates* certs = nullptr;
};

/// What came of one handshake.
struct Outcome {
  bool server_ok = false;        // the server finished its handshake
  bool client_ok = false;        // the client read the server's first bytes after the handshake
  bool server_saw_cert = false;  // the client sent a certificate
  std::string version;           // as the client saw it, "TLSv1.3"
  std::string server_name;       // the CN of the server's certificate
  std::string cipher;            // as the client saw it, "ECDHE-ECDSA-AES128-GCM-SHA256"
  std::string group;             // the key exchange's group, "X25519"
  std::string server_error;
  std::string client_error;
};

inline std::string CommonName(X509* cert) {
  if (cert == nullptr) return "";
  char buf[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
  return buf;
}

/// One connection over 127.0.0.1 between `server` and a client set up as `client` says: the
/// server answers "ok" once its handshake is done, the client reads it. Within ten seconds.
inline Outcome Handshake(boost::asio::ssl::context& server, const Client& client) {
  Outcome out;
  boost::asio::io_context io;
  boost::asio::ssl::context client_ctx(boost::asio::ssl::context::tls_client);
  if (!client.ca_file.empty()) {
    client_ctx.load_verify_file(client.ca_file);
    client_ctx.set_verify_mode(boost::asio::ssl::verify_peer);
  }
  if (!client.cert_name.empty()) {
    client_ctx.use_certificate_chain_file((*client.certs)(client.cert_name + ".crt"));
    client_ctx.use_private_key_file((*client.certs)(client.cert_name + ".key"),
                                    boost::asio::ssl::context::pem);
  }
  if (client.max_version != 0) {
    SSL_CTX_set_max_proto_version(client_ctx.native_handle(), client.max_version);
    // TLS 1.0 and 1.1 sign with SHA-1, which higher security levels refuse.
    if (client.max_version < TLS1_2_VERSION) {
      SSL_CTX_set_security_level(client_ctx.native_handle(), 0);
    }
  }
  if (!client.ciphers.empty()) {
    SSL_CTX_set_cipher_list(client_ctx.native_handle(), client.ciphers.c_str());
  }
  if (!client.groups.empty()) {
    SSL_CTX_set1_groups_list(client_ctx.native_handle(), client.groups.c_str());
  }
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto endpoint = acceptor.local_endpoint();
  constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto [ec, socket] = co_await acceptor.async_accept(kTuple);
        if (ec) co_return;
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), server);
        auto [hec] = co_await stream.async_handshake(boost::asio::ssl::stream_base::server, kTuple);
        if (hec) {
          out.server_error = hec.message();
          co_return;
        }
        out.server_ok = true;
        X509* peer = SSL_get0_peer_certificate(stream.native_handle());
        out.server_saw_cert = peer != nullptr;
        co_await boost::asio::async_write(stream, boost::asio::buffer("ok", 2), kTuple);
        co_await stream.async_shutdown(kTuple);
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, client_ctx);
        if (!client.ca_file.empty()) {
          X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), "127.0.0.1");
        }
        auto [cec] = co_await stream.next_layer().async_connect(endpoint, kTuple);
        if (cec) {
          out.client_error = cec.message();
          co_return;
        }
        auto [hec] = co_await stream.async_handshake(boost::asio::ssl::stream_base::client, kTuple);
        if (hec) {
          out.client_error = hec.message();
          co_return;
        }
        out.version = SSL_get_version(stream.native_handle());
        out.server_name = CommonName(SSL_get0_peer_certificate(stream.native_handle()));
        out.cipher = SSL_get_cipher_name(stream.native_handle());
        const int group = SSL_get_negotiated_group(stream.native_handle());
        const char* group_name =
            group != 0 ? SSL_group_to_name(stream.native_handle(), group) : nullptr;
        out.group = group_name != nullptr ? group_name : "";
        char reply[2];
        auto [rec, n] =
            co_await boost::asio::async_read(stream, boost::asio::buffer(reply), kTuple);
        if (rec) {
          out.client_error = rec.message();
          co_return;
        }
        out.client_ok = std::string(reply, n) == "ok";
      },
      boost::asio::detached);
  io.run_for(std::chrono::seconds(10));
  return out;
}

}  // namespace sg::testutil
