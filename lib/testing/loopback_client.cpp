/*
 * Runs one blocking loopback connection, wrapped in an OpenSSL session when ssl_ is set, and plain
 * send and recv otherwise. The constructors keep a failed connect or handshake in error_ instead
 * of throwing. Fill appends to buf_; Read takes one answer from it and leaves any later bytes for
 * the next call.
 */
#include "testing/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace sg::testutil {
namespace {

// Takes the oldest queued OpenSSL error and clears the rest; an empty queue after a failed call is
// read as the peer ending the connection.
std::string OpenSslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what) + ": the connection ended";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

// SSL_write on a socket the peer closed raises SIGPIPE, which send's MSG_NOSIGNAL cannot stop
// here: the signal is held back for the call and a pending one is taken before it is let go.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    const timespec now{0, 0};
    // A zero timeout makes sigtimedwait only poll, so each SIGPIPE raised while blocked is
    // consumed before the old mask returns and could deliver it.
    while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t pipe_, old_;
};

}  // namespace

LoopbackClient::LoopbackClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // After ten seconds recv fails with EAGAIN or EWOULDBLOCK, which Fill records in timed_out_.
  timeval tv{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    error_ = "connect: " + std::to_string(errno);
  }
}

LoopbackClient::LoopbackClient(uint16_t port, const TlsClientOptions& tls) : LoopbackClient(port) {
  if (!Connected()) return;
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!tls.ca_file.empty()) {
    SSL_CTX_load_verify_locations(ctx_, tls.ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  if (!tls.cert_file.empty()) {
    SSL_CTX_use_certificate_chain_file(ctx_, tls.cert_file.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, tls.key_file.c_str(), SSL_FILETYPE_PEM);
  }
  ssl_ = SSL_new(ctx_);
  // The client connects by address, so with a CA file the server certificate must match the IP
  // 127.0.0.1.
  if (!tls.ca_file.empty()) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
  SSL_set_fd(ssl_, fd_);
  NoSigpipe quiet;
  if (SSL_connect(ssl_) != 1) error_ = OpenSslError("handshake");
}

LoopbackClient::~LoopbackClient() { Close(); }

void LoopbackClient::Close() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
  ssl_ = nullptr;
  ctx_ = nullptr;
  fd_ = -1;
}

std::string LoopbackClient::PeerCommonName() const {
  X509* cert = ssl_ != nullptr ? SSL_get0_peer_certificate(ssl_) : nullptr;
  if (cert == nullptr) return "";
  char buf[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
  return buf;
}

bool LoopbackClient::Send(std::string_view data) {
  NoSigpipe quiet;
  while (!data.empty()) {
    // A write may take less than asked, so the loop sends the remainder; any return of zero or
    // less ends with false.
    const ssize_t n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                      : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool LoopbackClient::Fill() {
  char tmp[65536];
  errno = 0;
  const ssize_t n =
      ssl_ != nullptr ? SSL_read(ssl_, tmp, sizeof tmp) : ::recv(fd_, tmp, sizeof tmp, 0);
  if (n <= 0) {
    // errno was cleared before the read, so only this call's failure counts; end of stream or a
    // reset leaves timed_out_ false.
    timed_out_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    ERR_clear_error();
    return false;
  }
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

HttpReply LoopbackClient::Read(bool head) {
  HttpReply r;
  size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return r;
  }
  std::string head_text = buf_.substr(0, end);
  buf_.erase(0, end + 4);
  // The status is characters 9 to 11 of the head, the three digits after "HTTP/1.1 ".
  r.status = std::stoi(head_text.substr(9, 3));
  size_t pos = head_text.find("\r\n");
  while (pos != std::string::npos) {
    size_t next = head_text.find("\r\n", pos + 2);
    // Each header line runs from just past one CRLF to the next; the last has none after it
    // because the blank line was cut off.
    std::string line = head_text.substr(pos + 2, next == std::string::npos ? next : next - pos - 2);
    size_t colon = line.find(": ");
    r.headers[line.substr(0, colon)] = line.substr(colon + 2);
    pos = next;
  }
  // Without Content-Length, or for HEAD, the body is empty and further bytes stay in buf_.
  size_t length =
      r.headers.contains("Content-Length") && !head ? std::stoul(r.headers["Content-Length"]) : 0;
  while (buf_.size() < length) {
    if (!Fill()) break;
  }
  r.body = buf_.substr(0, length);
  buf_.erase(0, length);
  return r;
}

// Buffered bytes mean not closed; otherwise one more read must fail, and a time-out also counts as
// closed.
bool LoopbackClient::Closed() { return buf_.empty() && !Fill(); }

std::string LoopbackClient::ReadUntilClosed() {
  while (Fill()) {
  }
  if (timed_out_) return "<timeout>";
  std::string out;
  out.swap(buf_);
  return out;
}

std::string HttpGet(uint16_t port, std::string_view path, std::string_view extra) {
  LoopbackClient c(port);
  if (!c.Connected()) return "";
  // The request ends with one blank line, so each extra header must carry its own CRLF.
  c.Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" +
         std::string(extra) + "\r\n");
  return c.ReadUntilClosed();
}

}  // namespace sg::testutil
