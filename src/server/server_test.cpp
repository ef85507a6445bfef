#include "server/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/http_fakes.h"

namespace sg::server {
namespace {

using sg::testutil::FakeRequest;
using sg::testutil::RecordingWriter;

TEST(ServerServeHTTP, RunsTheChainInOrderAndStopsAtTheFirstRefusal) {
  auto s = NewServer("skewgauge", "1.0.0");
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
  auto s = NewServer("skewgauge", "1.0.0");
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
  auto s = NewServer("skewgauge", "1.0.0");
  EXPECT_FALSE(s->ExitSignal.IsSet());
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
  s->ExitSignal.Wait();
  EXPECT_TRUE(s->ExitSignal.IsSet());
  s->Exit();
  EXPECT_TRUE(s->ExitSignal.IsSet());
}

TEST(ServerSetupHttpServer, RefusesAMetricsPathThatClashesWithTheFixedRoutes) {
  for (std::string path : {"", "metrics", "/", "/favicon.ico"}) {
    auto s = NewServer("skewgauge", "1.0.0");
    s->CommonConfig.MetricsPath = path;
    EXPECT_TRUE(s->setupHttpServer()) << path;
    EXPECT_EQ(s->server, nullptr);
  }
}

TEST(ServerSetupHttpServer, AnnouncesTheAddressAndBuildsTheServer) {
  auto s = NewServer("skewgauge", "1.0.0");
  s->CommonConfig.Address = "::1";
  s->CommonConfig.Port = 9100;
  testing::internal::CaptureStdout();
  Status err = s->setupHttpServer();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err);
  EXPECT_EQ(out, "Listening and serving skewgauge on [http://::1:9100]\n");
  ASSERT_NE(s->server, nullptr);
  // The address is joined without brackets, so an IPv6 literal fails only when serving starts.
  EXPECT_EQ(s->server->Addr(), "::1:9100");
  Status serve = s->server->ListenAndServe();
  ASSERT_TRUE(serve);
  EXPECT_NE(serve->message().find("too many colons"), std::string::npos);
}

}  // namespace
}  // namespace sg::server
