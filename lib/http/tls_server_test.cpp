// The server over TLS: requests through the handshake, a context asked for each connection,
// plain HTTP on the TLS port, and clients that never finish their handshake.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/mux.h"
#include "http/server.h"
#include "testing/loopback_client.h"
#include "webconfig/tls_test_support.h"

namespace sg::http {
namespace {

namespace ssl = boost::asio::ssl;
using namespace std::chrono_literals;

class Page final : public Handler {
 public:
  void ServeHTTP(ResponseWriter& w, const Request& r) override {
    w.SetHeader("X-Path", r.Path());
    w.Write("page");
  }
};

std::shared_ptr<ssl::context> ServerContext(const testutil::Certificates& certs,
                                            const std::string& name) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->use_certificate_chain_file(certs(name + ".crt"));
  ctx->use_private_key_file(certs(name + ".key"), ssl::context::pem);
  return ctx;
}

using testutil::LoopbackClient;

class TlsServerTest : public ::testing::Test {
 protected:
  // Made once: the openssl runs take a while on a busy machine.
  static void SetUpTestSuite() { certs_ = new testutil::Certificates; }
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
    LoopbackClient client(port_, {.ca_file = (*certs_)("ca.crt")});
    if (!client.Connected()) return "<" + client.Error() + ">";
    if (cn) *cn = client.PeerCommonName();
    client.Send(requests);
    return client.ReadUntilClosed();
  }

  static inline testutil::Certificates* certs_ = nullptr;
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
  LoopbackClient plain(port_);
  ASSERT_TRUE(plain.Connected()) << plain.Error();
  ASSERT_TRUE(plain.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  const std::string answer = plain.ReadUntilClosed();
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
  std::vector<std::unique_ptr<LoopbackClient>> stalled;
  for (int i = 0; i < 100; ++i) {
    stalled.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(stalled.back()->Connected()) << stalled.back()->Error();
    if (i % 2) stalled.back()->Send(std::string_view("\x16\x03\x01\x02\x00\x01", 6));
  }
  // A handshake record of garbage fails at once, and closes only its own connection.
  {
    LoopbackClient broken(port_);
    ASSERT_TRUE(broken.Connected()) << broken.Error();
    broken.Send(std::string_view("\x16\x03\x01\x00\x05hello", 10));
    EXPECT_EQ(broken.ReadUntilClosed().find("<timeout>"), std::string::npos);
  }

  // Meanwhile others are served.
  const auto before = std::chrono::steady_clock::now();
  const std::string answer = TlsExchange("GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;

  // The stalled ones are closed by the time-out, well before the clients' own.
  bool all_closed = true;
  for (auto& client : stalled) {
    // One that stays open fails the test; the rest need not each wait for their own read limit.
    if (all_closed) all_closed = client->ReadUntilClosed().empty();
    client->Close();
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
