#include "server/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "testing/http_fakes.h"
#include "testing/loopback_client.h"
#include "testing/log_capture.h"

namespace sg::server {
namespace {

using sg::testutil::FakeRequest;
using sg::testutil::HttpGet;
using sg::testutil::LoopbackClient;
using sg::testutil::RecordingWriter;

TEST(ServerServeHTTP, RunsTheChainInOrderAndStopsAtTheFirstRefusal) {
  auto s = NewServer("skewgauge", "1.0.0", {});
  std::vector<std::string> calls;
  s->Use({[&](Request&) { calls.push_back("first"); },
          [&](Request& r) {
            calls.push_back("refuse");
            r.ResponseWriter.SetHeader("Content-Type", "text/plain");
            r.Error = sg::Error("rate limited");
            r.Fail(429);
          }});
  s->Use({[&](Request&) { calls.push_back("never"); }});
  FakeRequest req;
  RecordingWriter w;
  s->ServeHTTP(w, req);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "refuse"}));
  EXPECT_EQ(w.status, 429);
  EXPECT_EQ(w.headers["Content-Type"], "text/html");
  EXPECT_EQ(w.body, "rate limited");
}

TEST(ServerServeHTTP, ServesTheExpositionWhenEveryStepLetsItGo) {
  auto s = NewServer("skewgauge", "1.0.0", {});
  int steps = 0;
  s->Use({[&](Request&) { ++steps; }, [&](Request&) { ++steps; }});
  FakeRequest req;
  RecordingWriter w;
  s->ServeHTTP(w, req);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(w.headers["Content-Type"],
            "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_TRUE(s->Blocking());
}

TEST(ServerExit, SetsTheEventOnceUnderConcurrentCalls) {
  auto s = NewServer("skewgauge", "1.0.0", {});
  EXPECT_FALSE(s->ExitSignal().IsSet());
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      s->Exit();
    });
  }
  go = true;
  for (auto& t : callers) t.join();
  s->ExitSignal().Wait();
  EXPECT_TRUE(s->ExitSignal().IsSet());
  s->Exit();
  EXPECT_TRUE(s->ExitSignal().IsSet());
}

exporter::Config WithAddress(std::string address, int64_t port) {
  exporter::Config c;
  c.Address = std::move(address);
  c.Port = port;
  return c;
}

TEST(ServerSetupHttpServer, RefusesAMetricsPathThatClashesWithTheFixedRoutes) {
  for (std::string path : {"", "metrics", "/", "/favicon.ico"}) {
    exporter::Config c;
    c.MetricsPath = path;
    Server s("skewgauge", "1.0.0", c);
    EXPECT_TRUE(s.setupHttpServer()) << path;
    EXPECT_EQ(s.HttpServer(), nullptr);
  }
}

TEST(ServerSetupHttpServer, AnnouncesTheAddressAndBuildsTheServer) {
  Server s("skewgauge", "1.0.0", WithAddress("::1", 9100));
  testing::internal::CaptureStdout();
  Status err = s.setupHttpServer();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err);
  EXPECT_EQ(out, "Listening and serving skewgauge on [http://::1:9100]\n");
  ASSERT_NE(s.HttpServer(), nullptr);
  // The address is joined without brackets, so an IPv6 literal fails only when serving starts;
  // Run then returns at once, its signal task ended.
  EXPECT_EQ(s.HttpServer()->Addr(), "::1:9100");
  Status serve = s.Run();
  ASSERT_TRUE(serve);
  EXPECT_NE(serve->message().find("too many colons"), std::string::npos);
  EXPECT_TRUE(s.Drained());
}

// The flags given to the constructor decide the limiter and the web configuration of the set-up.
TEST(ServerSetupHttpServer, TakesTheRateLimitAndTheWebConfigurationFromItsFlags) {
  const struct {
    void (*edit)(Flags&);
    std::string error;
    std::vector<std::string> logged;
  } cases[] = {
      {[](Flags&) {}, "", {}},
      {[](Flags& f) { f.rate_limit_size = 0; }, "", {}},
      {[](Flags& f) {
         f.use_ratelimit = true;
         f.rate_limit_interval = std::chrono::seconds(90);
         f.rate_limit_size = 7;
       },
       "",
       {"info: ratelimit middleware init",
        "debug: ratelimit middleware init rateLimitInterval: 1m30s, rateLimitSize: 7\n"}},
      {[](Flags& f) {
         f.use_ratelimit = true;
         f.rate_limit_size = 0;
       },
       "",
       {"error: ratelimit middleware init error: limit must be greater than zero"}},
      {[](Flags& f) { f.web_config_file = "/nonexistent/web.yml"; },
       "web configuration /nonexistent/web.yml: open: no such file or directory",
       {"error: Failed to load the web configuration: web configuration /nonexistent/web.yml: "
        "open: no such file or directory"}},
  };
  for (const auto& c : cases) {
    testutil::LogCapture captured(log::kDebug);
    ServiceFlags flags;
    c.edit(flags.server);
    Server s("skewgauge", "1.0.0", WithAddress("127.0.0.1", 9100), flags);
    testing::internal::CaptureStdout();
    Status err = s.setupHttpServer();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err ? err->message() : "", c.error) << c.error;
    std::vector<std::string> logged = captured.texts();
    // The closing line of a successful set-up.
    if (!err) {
      ASSERT_FALSE(logged.empty());
      EXPECT_EQ(logged.back(), "info: Server is running on 127.0.0.1:9100");
      logged.pop_back();
    }
    EXPECT_EQ(logged, c.logged);
  }
}

// Binds the server set up on port 0 to a port of the system's choice, before Run serves on it.
uint16_t Bind(Server& s) {
  http::Server* http = s.HttpServer();
  if (http == nullptr || http->Listen()) {
    ADD_FAILURE() << "the server does not listen";
    return 0;
  }
  return http->Port();
}

// Sends a GET of the metrics path to 127.0.0.1:`port` and leaves the connection open.
std::unique_ptr<LoopbackClient> Scrape(uint16_t port) {
  auto client = std::make_unique<LoopbackClient>(port);
  EXPECT_TRUE(client->Connected()) << client->Error();
  EXPECT_TRUE(client->Send("GET /metrics HTTP/1.1\r\nHost: test\r\n\r\n"));
  return client;
}

// Serves on a loopback port with a middleware step that holds every scrape until released.
class ServerStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Server>("skewgauge", "1.0.0", WithAddress("127.0.0.1", 0));
    server_->Use({[this](Request&) {
      entered_.set_value();
      release_.get_future().wait();
    }});
    testing::internal::CaptureStdout();
    ASSERT_FALSE(server_->setupHttpServer());
    testing::internal::GetCapturedStdout();
    port_ = Bind(*server_);
    ASSERT_NE(port_, 0);
    serving_ = std::thread([this] { served_ = server_->Run(); });
  }
  void TearDown() override {
    if (!released_) release_.set_value();
    if (serving_.joinable()) serving_.join();
    // Waits for the held scrape, if any, to return.
    server_.reset();
  }
  void Release() {
    released_ = true;
    release_.set_value();
  }

  uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
  std::promise<void> entered_;
  std::promise<void> release_;
  bool released_ = false;
  std::thread serving_;
  Status served_;
  // A scrape left open; closed after the server is gone.
  std::unique_ptr<LoopbackClient> client_;
};

TEST_F(ServerStopTest, AScrapeEndingWithinTheDeadlineLeavesTheServerDrained) {
  client_ = Scrape(port_);
  ASSERT_EQ(entered_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Stop waits for the scrape, which ends at once.
  Release();
  testing::internal::CaptureStdout();
  server_->Stop();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Shutting down server...");
  serving_.join();
  EXPECT_FALSE(served_);
  EXPECT_TRUE(server_->Drained());
}

TEST_F(ServerStopTest, AScrapeBeyondTheDeadlineLeavesTheServerUndrained) {
  client_ = Scrape(port_);
  ASSERT_EQ(entered_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  testing::internal::CaptureStdout();
  server_->Stop();
  testing::internal::GetCapturedStdout();
  // Serving ends with the shutdown, whatever still runs.
  serving_.join();
  EXPECT_FALSE(served_);
  EXPECT_FALSE(server_->Drained());
  Release();
}

// A folder with a web configuration file of `text`, removed with the object.
class WebConfigFile {
 public:
  explicit WebConfigFile(const std::string& text) {
    char tmpl[] = "/tmp/sg-webconfig-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/web.yml";
    std::ofstream(path_) << text;
  }
  ~WebConfigFile() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

TEST(ServerWebConfig, AFileThatDoesNotLoadIsAnErrorNamingIt) {
  const struct {
    std::string text;
    std::string problem;
  } cases[] = {
      {"basic_auth_users:\n  prometheus: plain\n", "basic_auth_users: entry 1: hash is not bcrypt"},
      {"tls_server_config:\n  cert_file: none.crt\n  key_file: none.key\n",
       "tls_server_config: cert_file "},
      {"tls_server_config:\n  min_version: TLS14\n", "tls_server_config: "},
      {"unknown: 1\nother: 2\n",
       "yaml: unmarshal errors: line 1: field unknown not found in type web.Config; line 2: field "
       "other not found in type web.Config"},
  };
  for (const auto& c : cases) {
    WebConfigFile file(c.text);
    Server s("skewgauge", "1.0.0", exporter::Config{});
    Status err = s.loadWebConfig(file.path());
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err->message().rfind("web configuration " + file.path() + ": " + c.problem, 0), 0u)
        << err->message();
  }
  Server s("skewgauge", "1.0.0", exporter::Config{});
  Status missing = s.loadWebConfig("/nonexistent/web.yml");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message(),
            "web configuration /nonexistent/web.yml: open: no such file or directory");
  EXPECT_FALSE(s.loadWebConfig(""));
}

TEST(ServerWebConfig, AuthenticationGuardsEveryRouteBeforeTheMiddleware) {
  // `htpasswd -nbBC 4 prometheus secret`.
  WebConfigFile file(
      "http_server_config:\n  headers:\n    X-Frame-Options: deny\n"
      "basic_auth_users:\n"
      "  prometheus: $2y$04$flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW\n");
  Server s("skewgauge", "1.0.0", WithAddress("127.0.0.1", 0));
  std::atomic<int> steps{0};
  s.Use({[&](Request&) { ++steps; }});
  ASSERT_FALSE(s.loadWebConfig(file.path()));
  testing::internal::CaptureStdout();
  ASSERT_FALSE(s.setupHttpServer());
  testing::internal::GetCapturedStdout();
  const uint16_t port = Bind(s);
  ASSERT_NE(port, 0);
  Status served;
  std::thread serving([&] { served = s.Run(); });
  const std::unique_ptr<LoopbackClient> probe = Scrape(port);
  const std::string right = "Authorization: Basic cHJvbWV0aGV1czpzZWNyZXQ=\r\n";
  const std::string wrong = "Authorization: Basic cHJvbWV0aGV1czpTZWNyZXQ=\r\n";
  const struct {
    std::string path, extra;
    std::string status_line;
  } cases[] = {
      {"/", "", "HTTP/1.1 401 Unauthorized\r\n"},
      {"/favicon.ico", "", "HTTP/1.1 401 Unauthorized\r\n"},
      {"/metrics", wrong, "HTTP/1.1 401 Unauthorized\r\n"},
      {"/", right, "HTTP/1.1 200 OK\r\n"},
      {"/favicon.ico", right, "HTTP/1.1 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    const std::string answer = HttpGet(port, c.path, c.extra);
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.path << "\n" << answer;
    EXPECT_NE(answer.find("\r\nX-Frame-Options: deny\r\n"), std::string::npos) << answer;
    if (c.status_line.find("401") != std::string::npos) {
      EXPECT_NE(answer.find("\r\nWWW-Authenticate: Basic\r\n"), std::string::npos) << answer;
    }
  }
  // The scrape sent above without credentials, and the wrong one, never reached the chain.
  EXPECT_EQ(steps, 0);
  testing::internal::CaptureStdout();
  s.Stop();
  testing::internal::GetCapturedStdout();
  serving.join();
  EXPECT_FALSE(served);
}

}  // namespace
}  // namespace sg::server
