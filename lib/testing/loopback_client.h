#pragma once

// The client end of the server tests: one connection to a server listening on 127.0.0.1, in
// plain HTTP or over TLS, that sends raw bytes and reads answers back.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace sg::testutil {

/// One HTTP answer as the client read it.
struct HttpReply {
  int status = -1;  // -1: the connection ended before a status line
  std::map<std::string, std::string> headers;
  std::string body;
};

/// How the client end of a TLS connection is set up.
struct TlsClientOptions {
  std::string ca_file = "";    // verifies the server against it (and its IP) when set
  std::string cert_file = "";  // sent with key_file when set
  std::string key_file = "";
};

/// A blocking connection to 127.0.0.1:`port`. Every read gives up after ten seconds, so a hung
/// server fails the test instead of hanging it; a server that closes early never raises SIGPIPE.
class LoopbackClient {
 public:
  /// Plain TCP.
  explicit LoopbackClient(uint16_t port);
  /// TLS: the handshake runs in the constructor; Connected() tells whether it succeeded.
  LoopbackClient(uint16_t port, const TlsClientOptions& tls);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  /// Connected, and over TLS the handshake done.
  bool Connected() const { return error_.empty(); }
  /// Why not: the failed connect or handshake.
  const std::string& Error() const { return error_; }
  /// The common name on the server's certificate; empty without TLS.
  std::string PeerCommonName() const;

  /// Sends all of `data`; false once the connection is gone.
  bool Send(std::string_view data);
  /// Reads one answer; `head` for an answer to HEAD (no body).
  HttpReply Read(bool head = false);
  /// True when the server closed the connection (end of stream or reset) with nothing pending.
  bool Closed();
  /// Everything the server sends until it closes; "<timeout>" when it does not close in time.
  std::string ReadUntilClosed();
  void Close();

 private:
  // Appends what arrives to buf_; false at the end of the stream, an error or the time-out
  // (timed_out_ set).
  bool Fill();

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string error_;
  std::string buf_;
  bool timed_out_ = false;
};

/// The answer to "GET `path`" with "Connection: close" and the `extra` header lines, as the
/// server sent it up to its close.
std::string HttpGet(uint16_t port, std::string_view path, std::string_view extra = "");

}  // namespace sg::testutil
