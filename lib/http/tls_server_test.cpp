// The server over TLS: requests through the handshake, a context asked for each connection,
// plain HTTP on the TLS port, and clients that never finish their handshake.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/mux.h"
#include "http/server.h"
#include "webconfig/tls_test_support.h"

namespace sg::http {
namespace {

namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using namespace std::chrono_literals;

class Page final : public Handler {
 public:
  void ServeHTTP(ResponseWriter& w, const Request& r) override {
    w.SetHeader("X-Path", r.Path());
    w.Write("page");
  }
};

std::shared_ptr<ssl::context> ServerContext(const webconfig::testing::Certificates& certs,
                                            const std::string& name) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->use_certificate_chain_file(certs(name + ".crt"));
  ctx->use_private_key_file(certs(name + ".key"), ssl::context::pem);
  return ctx;
}

// A TCP connection to 127.0.0.1:`port` whose reads give up after ten seconds.
int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Everything the server sends on `fd` until it closes; "<timeout>" when it does not close.
std::string ReadUntilClosed(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return out;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? "<timeout>" : out;
    out.append(buf, static_cast<size_t>(n));
  }
}

class TlsServerTest : public ::testing::Test {
 protected:
  // Made once: the openssl runs take a while on a busy machine.
  static void SetUpTestSuite() { certs_ = new webconfig::testing::Certificates; }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override { ASSERT_FALSE(mux_.Handle("/", page_)); }

  void Start(ServerOptions options) {
    options.threads = 2;
    server_ = std::make_unique<Server>("127.0.0.1:0", mux_, std::move(options));
    ASSERT_FALSE(server_->Listen());
    port_ = server_->Port();
    serving_ = std::thread([this] { server_->Serve(); });
  }

  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::steady_clock::now() + 5s);
    if (serving_.joinable()) serving_.join();
  }

  // Sends `requests` over one TLS connection that verifies the server against the test CA and
  // reads until the server closes. `cn` receives the name on the server's certificate.
  std::string TlsExchange(const std::string& requests, std::string* cn = nullptr) {
    boost::asio::io_context io;
    ssl::context client(ssl::context::tls_client);
    client.load_verify_file((*certs_)("ca.crt"));
    client.set_verify_mode(ssl::verify_peer);
    ssl::stream<tcp::socket> stream(io, client);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), "127.0.0.1");
    stream.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::client, ec);
    if (ec) return "<handshake: " + ec.message() + ">";
    if (cn) *cn = webconfig::testing::CommonName(SSL_get0_peer_certificate(stream.native_handle()));
    boost::asio::write(stream, boost::asio::buffer(requests));
    std::string out;
    boost::asio::read(stream, boost::asio::dynamic_buffer(out), ec);
    return out;
  }

  static inline webconfig::testing::Certificates* certs_ = nullptr;
  Page page_;
  ServeMux mux_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::thread serving_;
};

TEST_F(TlsServerTest, ServesKeptAliveRequestsWithAFreshContextPerConnection) {
  std::atomic<int> asked{0};
  auto first = ServerContext(*certs_, "server-1");
  auto second = ServerContext(*certs_, "server-2");
  ServerOptions options;
  // The first connection gets server-1, later ones server-2: a renewed certificate reaches the
  // next connection.
  options.tls_context = [&] { return asked++ == 0 ? first : second; };
  options.headers = {{"Strict-Transport-Security", "max-age=60"}};
  Start(std::move(options));

  std::string cn;
  const std::string two = TlsExchange(
      "GET /a HTTP/1.1\r\nHost: t\r\n\r\nGET /b HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
      &cn);
  EXPECT_EQ(cn, "server-1");
  ASSERT_EQ(two.find("HTTP/1.1 200 OK\r\n"), 0u) << two;
  EXPECT_NE(two.find("X-Path: /a\r\n"), std::string::npos) << two;
  EXPECT_NE(two.find("X-Path: /b\r\n"), std::string::npos) << two;
  EXPECT_NE(two.find("Strict-Transport-Security: max-age=60\r\n"), std::string::npos) << two;
  EXPECT_EQ(two.substr(two.size() - 4), "page");

  TlsExchange("GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", &cn);
  EXPECT_EQ(cn, "server-2");
  EXPECT_EQ(asked, 2);
}

TEST_F(TlsServerTest, AnswersPlainHttpWith400AndCloses) {
  ServerOptions options;
  auto ctx = ServerContext(*certs_, "server-1");
  options.tls_context = [&] { return ctx; };
  options.headers = {{"X-Frame-Options", "deny"}};
  Start(std::move(options));
  const int fd = Connect(port_);
  const std::string request = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const std::string answer = ReadUntilClosed(fd);
  ::close(fd);
  EXPECT_EQ(answer.find("HTTP/1.1 400 Bad Request\r\n"), 0u) << answer;
  EXPECT_NE(answer.find("X-Frame-Options: deny\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4),
            "Client sent an HTTP request to an HTTPS server.\n");
}

TEST_F(TlsServerTest, StalledAndBrokenHandshakesCloseAloneAndTimeOut) {
  ServerOptions options;
  auto ctx = ServerContext(*certs_, "server-1");
  options.tls_context = [&] { return ctx; };
  options.tls_handshake_timeout = 300ms;
  Start(std::move(options));

  // Fifty clients that connect and say nothing, fifty that begin a ClientHello and stop.
  std::vector<int> stalled;
  for (int i = 0; i < 100; ++i) {
    stalled.push_back(Connect(port_));
    if (i % 2) ::send(stalled.back(), "\x16\x03\x01\x02\x00\x01", 6, MSG_NOSIGNAL);
  }
  // A handshake record of garbage fails at once, and closes only its own connection.
  const int broken = Connect(port_);
  ::send(broken, "\x16\x03\x01\x00\x05hello", 10, MSG_NOSIGNAL);
  EXPECT_EQ(ReadUntilClosed(broken).find("<timeout>"), std::string::npos);
  ::close(broken);

  // Meanwhile others are served.
  const auto before = std::chrono::steady_clock::now();
  const std::string answer = TlsExchange("GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;

  // The stalled ones are closed by the time-out, well before the clients' own.
  bool all_closed = true;
  for (int fd : stalled) {
    // One that stays open fails the test; the rest need not each wait for their own read limit.
    if (all_closed) all_closed = ReadUntilClosed(fd).empty();
    ::close(fd);
  }
  EXPECT_TRUE(all_closed);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(TlsServerTest, ClosesAConnectionWithoutAContext) {
  ServerOptions options;
  options.tls_context = [] { return std::shared_ptr<ssl::context>(); };
  Start(std::move(options));
  EXPECT_EQ(TlsExchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n").find("<handshake: "), 0u);
}

}  // namespace
}  // namespace sg::http
