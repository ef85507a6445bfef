// The web configuration read again when it changes: what applies to the next connection, what a
// broken file keeps, and what needs a restart.

#include "webconfig/web_config_watcher.h"

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fake_clock.h"
#include "webconfig/tls_test_support.h"

namespace sg::webconfig {
namespace {

using testutil::FakeClock;

// `htpasswd -nbBC 4 NAME secret` gives this hash for any NAME.
constexpr char kHash[] = "$2y$04$flFo.tTW1qdva57vMJd9BuPvkjgs98Rvit1/0LiXvhO16mttq91yW";
constexpr char kPrometheus[] = "Basic cHJvbWV0aGV1czpzZWNyZXQ=";  // prometheus:secret
constexpr char kGrafana[] = "Basic Z3JhZmFuYTpzZWNyZXQ=";         // grafana:secret

// A watcher of a file in a temporary folder, with what it reported.
class Watched {
 public:
  explicit Watched(const testutil::Certificates& certs, const std::string& text)
      : path_(certs("web.yml")) {
    Write(text);
    WebConfigWatcher::Listener listener{
        .reloaded = [this](const std::string& path) { lines.push_back("reloaded " + path); },
        .warning = [this](const std::string& w) { lines.push_back("warning " + w); },
        .failed = [this](const Error& e) { lines.push_back("failed " + e.message()); },
        .restart = [this](const std::string& r) { lines.push_back("restart " + r); },
        .tls = {},
    };
    auto w = WebConfigWatcher::Create(path_, std::move(listener), clock);
    if (!w.ok()) {
      ADD_FAILURE() << w.error().message();
      return;
    }
    watcher = std::move(*w);
  }

  // Replaced as editors and configuration tools do: a new file renamed into place.
  void Write(const std::string& text) {
    std::ofstream(path_ + ".new") << text;
    ASSERT_EQ(std::rename((path_ + ".new").c_str(), path_.c_str()), 0);
  }

  // A connection arriving a second after the last.
  std::shared_ptr<const WebSecurity> NextSecond() {
    clock.Advance(WebConfigWatcher::kLookInterval);
    return watcher->Current();
  }

  const std::string& path() const { return path_; }

  FakeClock clock;
  std::unique_ptr<WebConfigWatcher> watcher;
  std::vector<std::string> lines;

 private:
  std::string path_;
};

std::string Users(const std::vector<std::string>& names) {
  std::string text = "basic_auth_users:\n";
  for (const auto& n : names) text += "  " + n + ": " + kHash + "\n";
  return text;
}

TEST(WebConfigWatcher, AppliesChangedUsersHeadersAndRateLimitToTheNextConnection) {
  testutil::Certificates certs;
  Watched w(certs, Users({"prometheus"}) + "rate_limit:\n  interval: 1s\n  burst: 5\n");
  ASSERT_TRUE(w.watcher);
  const auto first = w.watcher->Current();
  ASSERT_TRUE(first->auth);
  EXPECT_EQ(first->auth->Check(kPrometheus), AuthResult::kGranted);
  EXPECT_EQ(first->auth->Check(kGrafana), AuthResult::kDenied);

  w.Write(Users({"grafana"}) + "rate_limit:\n  interval: 1s\n  burst: 5\n" +
          "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  // Looked at no more than once a second: within it, the file is not read again.
  w.clock.Advance(std::chrono::milliseconds(500));
  EXPECT_EQ(w.watcher->Current(), first);
  EXPECT_TRUE(w.lines.empty());

  w.clock.Advance(std::chrono::milliseconds(500));
  const auto second = w.watcher->Current();
  ASSERT_NE(second, first);
  ASSERT_TRUE(second->auth);
  EXPECT_EQ(second->auth->Check(kGrafana), AuthResult::kGranted);
  EXPECT_EQ(second->auth->Check(kPrometheus), AuthResult::kDenied);
  EXPECT_EQ(second->headers, (http::HeaderList{{"X-Frame-Options", "deny"}}));
  // The unchanged limit keeps its bucket, so a reload refills nothing.
  EXPECT_EQ(second->rate_limit, first->rate_limit);
  EXPECT_EQ(w.watcher->Latest(), second);
  EXPECT_EQ(w.lines, std::vector<std::string>{"reloaded " + w.path()});

  // Nothing changed: the same settings, nothing read or reported.
  EXPECT_EQ(w.NextSecond(), second);

  w.Write("rate_limit:\n  interval: 2s\n  burst: 1\n");
  const auto third = w.NextSecond();
  EXPECT_FALSE(third->auth);
  EXPECT_TRUE(third->headers.empty());
  ASSERT_TRUE(third->rate_limit);
  EXPECT_NE(third->rate_limit, first->rate_limit);
  EXPECT_TRUE(third->rate_limit->Take());
  EXPECT_FALSE(third->rate_limit->Take());
}

TEST(WebConfigWatcher, KeepsTheLastGoodSettingsAndReportsABrokenFileOncePerChange) {
  testutil::Certificates certs;
  Watched w(certs, Users({"prometheus"}));
  ASSERT_TRUE(w.watcher);
  const auto good = w.watcher->Current();

  const struct {
    std::string text;  // empty: the file is removed
    std::string report;
  } broken[] = {
      {"basic_auth_users:\n  prometheus: secret\n",
       "failed " + w.path() +
           ": basic_auth_users: entry 1: hash is not bcrypt: it must start with $2a$, $2b$ or "
           "$2y$"},
      {"http_server_config:\n  headers:\n    Content-Length: \"1\"\n",
       "failed " + w.path() + ": http_server_config: headers: Content-Length may not be set"},
      {"", "failed " + w.path() + ": open: no such file or directory"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.report);
    w.lines.clear();
    if (b.text.empty()) {
      ASSERT_EQ(std::remove(w.path().c_str()), 0);
    } else {
      w.Write(b.text);
    }
    for (int connection = 0; connection < 3; ++connection) EXPECT_EQ(w.NextSecond(), good);
    EXPECT_EQ(w.lines, std::vector<std::string>{b.report});
  }

  w.lines.clear();
  w.Write(Users({"grafana"}));
  const auto fixed = w.NextSecond();
  ASSERT_TRUE(fixed->auth);
  EXPECT_EQ(fixed->auth->Check(kGrafana), AuthResult::kGranted);
  EXPECT_EQ(w.lines, std::vector<std::string>{"reloaded " + w.path()});
}

TEST(WebConfigWatcher, TurningTlsOnOrOffWaitsForARestartAndSaysSoOnce) {
  testutil::Certificates certs;
  const std::string tls =
      "tls_server_config:\n  cert_file: server-1.crt\n  key_file: server-1.key\n";
  const struct {
    std::string name, start, turned, report;
  } cases[] = {
      {"off", tls, "", "turning TLS off takes a restart; serving HTTPS until then"},
      {"on", "", tls, "turning TLS on takes a restart; serving HTTP until then"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w(certs, c.start);
    ASSERT_TRUE(w.watcher);
    const auto start = w.watcher->Current();

    // Turned, then changed again while still turned: said once; the other settings apply.
    w.Write(c.turned + Users({"prometheus"}));
    const auto turned = w.NextSecond();
    EXPECT_EQ(turned->tls, start->tls);
    EXPECT_EQ(turned->config.tls, start->config.tls);
    ASSERT_TRUE(turned->auth);
    w.Write(c.turned + Users({"grafana"}));
    const auto again = w.NextSecond();
    EXPECT_EQ(again->tls, start->tls);
    ASSERT_TRUE(again->auth);
    EXPECT_EQ(again->auth->Check(kGrafana), AuthResult::kGranted);
    EXPECT_EQ(w.lines, (std::vector<std::string>{"restart " + w.path() + ": " + c.report,
                                                 "reloaded " + w.path(), "reloaded " + w.path()}));

    // Back as it started, then turned once more: said again.
    w.lines.clear();
    w.Write(c.start);
    w.NextSecond();
    w.Write(c.turned);
    w.NextSecond();
    EXPECT_EQ(w.lines, (std::vector<std::string>{"reloaded " + w.path(),
                                                 "restart " + w.path() + ": " + c.report,
                                                 "reloaded " + w.path()}));
  }
}

TEST(WebConfigWatcher, NewTlsSettingsServeTheNextHandshake) {
  testutil::Certificates certs;
  Watched w(certs,
            "tls_server_config:\n  cert_file: server-1.crt\n  key_file: server-1.key\n"
            "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n");
  ASSERT_TRUE(w.watcher);
  const auto first = w.watcher->Current();
  const testutil::Client client{.ca_file = certs("ca.crt"), .cert_name = "client", .certs = &certs};
  EXPECT_EQ(testutil::Handshake(*first->tls->Current(), client).server_name, "server-1");

  // Another certificate, and only clients whose certificate names other.example.
  w.Write(
      "tls_server_config:\n  cert_file: server-2.crt\n  key_file: server-2.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
      "  client_allowed_sans: [other.example]\n");
  const auto second = w.NextSecond();
  ASSERT_NE(second->tls, first->tls);
  const auto refused = testutil::Handshake(*second->tls->Current(), client);
  EXPECT_FALSE(refused.server_ok);
  auto other = client;
  other.cert_name = "client-other";
  const auto admitted = testutil::Handshake(*second->tls->Current(), other);
  EXPECT_TRUE(admitted.server_ok) << admitted.server_error;
  EXPECT_EQ(admitted.server_name, "server-2");
  // A connection that started before keeps what it had.
  EXPECT_EQ(testutil::Handshake(*first->tls->Current(), client).server_name, "server-1");

  // Certificates that do not load keep the last good ones, reported once.
  w.lines.clear();
  w.Write("tls_server_config:\n  cert_file: server-1.crt\n  key_file: server-2.key\n");
  EXPECT_EQ(w.NextSecond(), second);
  EXPECT_EQ(w.NextSecond(), second);
  EXPECT_EQ(w.lines,
            std::vector<std::string>{"failed " + w.path() + ": tls_server_config: key_file " +
                                     certs("server-2.key") + " does not match cert_file " +
                                     certs("server-1.crt")});
}

}  // namespace
}  // namespace sg::webconfig
