#include "http/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/mux.h"
#include "http/short_slice.h"
#include "http/work_queue.h"
#include "testing/gate.h"
#include "testing/loopback_client.h"
#include "testing/open_descriptors.h"

namespace sg::http {
namespace {

using namespace std::chrono_literals;

using testutil::Gate;

class Text final : public Handler {
 public:
  explicit Text(std::string body) : body_(std::move(body)) {}
  void ServeHTTP(ResponseWriter& w, const Request& r) override {
    w.SetHeader("Content-Type", "text/plain");
    w.SetHeader("X-Path", r.Path());
    w.SetHeader("X-Query", r.Query());
    w.WriteStatic(body_);
  }

 private:
  std::string body_;
};

class Slow final : public Handler {
 public:
  explicit Slow(Gate& gate) : gate_(gate) {}
  void ServeHTTP(ResponseWriter& w, const Request&) override {
    gate_.Wait();
    w.Write("slow done");
  }
  bool Blocking() const override { return true; }

 private:
  Gate& gate_;
};

// Runs on the I/O thread of its connection and holds it until the gate opens: it stands for a
// thread kept busy by other clients.
class Holding final : public Handler {
 public:
  explicit Holding(Gate& gate) : gate_(gate) {}
  void ServeHTTP(ResponseWriter& w, const Request&) override {
    gate_.Wait();
    w.Write("let go");
  }

 private:
  Gate& gate_;
};

// Writes the scheduler's slice of the thread it runs on.
class SliceReport final : public Handler {
 public:
  explicit SliceReport(bool blocking) : blocking_(blocking) {}
  void ServeHTTP(ResponseWriter& w, const Request&) override {
    w.Write(std::to_string(CurrentSlice()));
  }
  bool Blocking() const override { return blocking_; }

 private:
  bool blocking_;
};

// Sets a header and writes a body, then throws: none of it may reach the client.
class Throwing final : public Handler {
 public:
  enum class Kind { kStd, kBlocking, kOther, kInRoute };
  explicit Throwing(Kind kind) : kind_(kind) {}
  void ServeHTTP(ResponseWriter& w, const Request&) override {
    w.SetHeader("X-Partial", "yes");
    w.Write("partial");
    if (kind_ == Kind::kOther) throw 42;
    throw std::runtime_error("handler broke");
  }
  bool Blocking() const override { return kind_ == Kind::kBlocking; }
  Handler& Route(const Request& r) override {
    if (kind_ == Kind::kInRoute) throw std::runtime_error("router broke");
    return Handler::Route(r);
  }

 private:
  Kind kind_;
};

using testutil::CountOpenDescriptors;
using testutil::HttpReply;
using testutil::LoopbackClient;

// The count once the server has finished closing what the clients closed: the same three times
// in a row.
int SettledDescriptorCount() {
  int last = -1, same = 0;
  for (int i = 0; i < 500 && same < 3; ++i) {
    int n = CountOpenDescriptors();
    same = n == last ? same + 1 : 0;
    last = n;
    std::this_thread::sleep_for(10ms);
  }
  return last;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(mux_.Handle("/", page_));
    ASSERT_FALSE(mux_.Handle("/slow", slow_));
    ASSERT_FALSE(mux_.Handle("/throw", std::make_unique<Throwing>(Throwing::Kind::kStd)));
    ASSERT_FALSE(
        mux_.Handle("/throw-blocking", std::make_unique<Throwing>(Throwing::Kind::kBlocking)));
    ASSERT_FALSE(mux_.Handle("/throw-other", std::make_unique<Throwing>(Throwing::Kind::kOther)));
  }

  // Serves `root`, the multiplexer unless a test picks another handler.
  void Start(Handler* root = nullptr, ServerOptions options = {.threads = 2}) {
    server_ = std::make_unique<Server>("127.0.0.1:0", root ? *root : mux_, std::move(options));
    ASSERT_FALSE(server_->Listen());
    port_ = server_->Port();
    serving_ = std::thread([this] {
      serving_tid_ = ::gettid();
      served_ = server_->Serve();
    });
  }

  void TearDown() override {
    gate_.Open();
    accepting_held_.Open();
    served_held_.Open();
    if (server_) server_->Shutdown(std::chrono::steady_clock::now() + 5s);
    if (serving_.joinable()) serving_.join();
    server_.reset();
  }

  static std::string Get(std::string_view path, std::string_view extra = "") {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
  }

  Gate gate_;
  // Hold the thread that takes new connections, and the one of served connections.
  Gate accepting_held_, served_held_;
  Text page_{std::string(6000, 'p')};
  Slow slow_{gate_};
  ServeMux mux_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::thread serving_;
  std::atomic<pid_t> serving_tid_ = 0;
  Status served_;
};

TEST_F(ServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequests) {
  Start();
  LoopbackClient c(port_);
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.Send(Get("/a") + Get("/b") + "HEAD /c HTTP/1.1\r\nHost: t\r\n\r\n"));
  for (std::string path : {"/a", "/b"}) {
    HttpReply r = c.Read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["X-Path"], path);
    EXPECT_EQ(r.body, std::string(6000, 'p'));
    EXPECT_FALSE(r.headers.contains("Connection"));
    EXPECT_TRUE(r.headers.contains("Date"));
  }
  HttpReply head = c.Read(/*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["Content-Length"], "6000");

  // Asking to close is honoured after the answer.
  ASSERT_TRUE(c.Send(Get("/f", "Connection: close\r\n")));
  HttpReply last = c.Read();
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.headers["Connection"], "close");
  EXPECT_TRUE(c.Closed());

  LoopbackClient old(port_);
  ASSERT_TRUE(old.Send("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(old.Read().status, 200);
  EXPECT_TRUE(old.Closed());
}

TEST_F(ServerTest, RefusesMalformedRequestsAndClosesWithoutLeaking) {
  Start();
  // Each I/O thread's event loop opens its descriptors with its first connection.
  for (int i = 0; i < 2; ++i) {
    LoopbackClient warm(port_);
    ASSERT_TRUE(warm.Send(Get("/", "Connection: close\r\n")));
    ASSERT_EQ(warm.Read().status, 200);
    ASSERT_TRUE(warm.Closed());
  }
  int before = SettledDescriptorCount();
  struct Case {
    std::string request;
    int status;
  };
  std::string endless;
  while (endless.size() < (3 << 19)) endless += "X-Trailer: a\r\n";
  const Case cases[] = {
      {"garbage\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: t\r\nNo colon here\r\n\r\n", 400},
      {"GET noslash HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET http://h/%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET *://h/ HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: x\r\n\r\n", 400},
      // Bytes after a body of unknown length must not be served as a second request.
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n" + Get("/"), 400},
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + Get("/"), 400},
      {"GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string((1 << 20) + 10, 'a') + "\r\n\r\n", 431},
      // One field past 64 KiB, inside the header block's limit.
      {"GET / HTTP/1.1\r\nHost: t\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: t\r\n" + std::string(70000, 'X') + ": a\r\n\r\n", 431},
      // A trailer that never ends.
      {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + endless, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    LoopbackClient client(port_);
    client.Send(c.request);
    HttpReply r = client.Read();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["Connection"], "close");
    EXPECT_TRUE(client.Closed());
  }
  // Every server-side descriptor of those connections is gone again.
  for (int i = 0; i < 200 && CountOpenDescriptors() > before; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(CountOpenDescriptors(), before);
}

TEST_F(ServerTest, BlockingHandlersAndStalledClientsNeverHoldUpOthers) {
  Start();
  // A client stalled half-way through its header, and one that never reads its answers.
  LoopbackClient stalled(port_);
  ASSERT_TRUE(stalled.Send("GET / HTTP/1.1\r\nHo"));
  LoopbackClient deaf(port_);
  std::string many;
  for (int i = 0; i < 200; ++i) many += Get("/");
  ASSERT_TRUE(deaf.Send(many));

  constexpr int kScrapes = 50;
  std::vector<std::unique_ptr<LoopbackClient>> scrapes;
  for (int i = 0; i < kScrapes; ++i) {
    scrapes.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(scrapes.back()->Send(Get("/slow")));
  }
  ASSERT_TRUE(gate_.AwaitWaiting(kScrapes));
  // Two I/O threads and fifty blocked scrapes: the page is still answered.
  for (int i = 0; i < 20; ++i) {
    LoopbackClient c(port_);
    ASSERT_TRUE(c.Send(Get("/")));
    ASSERT_EQ(c.Read().status, 200);
  }
  gate_.Open();
  for (auto& s : scrapes) {
    HttpReply r = s->Read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "slow done");
  }
}

TEST_F(ServerTest, AnswersAThrowingHandlerWith500AndKeepsTheConnection) {
  Start();
  LoopbackClient c(port_);
  for (const char* path : {"/throw", "/throw-blocking", "/throw-other"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(c.Send(Get(path)));
    HttpReply r = c.Read();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "500 Internal Server Error\n");
    EXPECT_EQ(r.headers["Content-Type"], "text/plain; charset=utf-8");
    EXPECT_FALSE(r.headers.contains("X-Partial"));
    EXPECT_FALSE(r.headers.contains("Connection"));
    ASSERT_TRUE(c.Send(Get("/after")));
    HttpReply next = c.Read();
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.headers["X-Path"], "/after");
  }
}

TEST_F(ServerTest, AnswersARouterThatThrowsWith500AndKeepsTheConnection) {
  Throwing router(Throwing::Kind::kInRoute);
  Start(&router);
  LoopbackClient c(port_);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(c.Send(Get("/")));
    HttpReply r = c.Read();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "500 Internal Server Error\n");
  }
}

// Answers 401 to every request, as an authentication in front of the routes would.
class Refusing final : public Handler {
 public:
  void ServeHTTP(ResponseWriter& w, const Request&) override {
    w.SetHeader("WWW-Authenticate", "Basic");
    WriteError(w, "Unauthorized", 401);
  }
};

TEST_F(ServerTest, AnswersBeforeTheBodyAndClosesAfterOne) {
  ASSERT_FALSE(mux_.Handle("/refused", std::make_unique<Refusing>()));
  Start();
  const std::string big(1 << 20, 'b');
  const struct {
    const char* name;
    std::string request;
    std::vector<int> statuses;  // the answers, in order, before the connection closes
    std::string after;          // sent once the first answer came
  } cases[] = {
      // The interim answer only for a request that is not refused; the body is read, what
      // follows it is not served.
      {"granted with Expect",
       "POST /a HTTP/1.1\r\nHost: t\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n",
       {100, 200},
       "hello" + Get("/b")},
      {"refused with Expect",
       "POST /refused HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       {401},
       ""},
      // Answered before the client sent a byte of its body.
      {"refused, body not sent yet",
       "POST /refused HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n\r\n",
       {401},
       ""},
      {"refused, chunked body not sent yet",
       "POST /refused HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n",
       {401},
       ""},
      // A body past the limit: the answer still comes, then the connection goes.
      {"granted, long body",
       "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n\r\n" + big,
       {200},
       ""},
      {"granted, short body",
       "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello" + Get("/b"),
       {200},
       ""},
      // No interim answer to an HTTP/1.0 client, which does not know it.
      {"HTTP/1.0",
       "POST /a HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello",
       {200},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackClient client(port_);
    std::thread sender([&] { client.Send(c.request); });
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      HttpReply r = client.Read();
      EXPECT_EQ(r.status, c.statuses[i]);
      if (r.status == 100) {
        ASSERT_TRUE(client.Send(c.after));
      } else {
        EXPECT_EQ(r.headers["Connection"], "close");
        if (r.status == 200) {
          EXPECT_EQ(r.headers["X-Path"], "/a");
        }
      }
    }
    sender.join();
    EXPECT_TRUE(client.Closed());
  }
  // A request without a body keeps its connection, an Expect notwithstanding.
  LoopbackClient c(port_);
  ASSERT_TRUE(c.Send(Get("/c", "Expect: 100-continue\r\nContent-Length: 0\r\n") + Get("/d")));
  EXPECT_EQ(c.Read().headers["X-Path"], "/c");
  EXPECT_EQ(c.Read().headers["X-Path"], "/d");
}

// Runs its calls on a queue of one thread and a backlog of two, holding each at a gate; for a
// path ending in "/pass" it writes nothing, passing the request on to its Route's handler.
class Queueing final : public Handler {
 public:
  Queueing(Gate& gate, Handler& next) : gate_(gate), next_(next) {}
  void ServeHTTP(ResponseWriter& w, const Request& r) override {
    ++calls;
    gate_.Wait();
    if (!r.Path().ends_with("/pass")) w.Write("checked");
  }
  Handler& Route(const Request&) override { return next_; }
  WorkQueue* Queue() override { return &queue_; }
  std::atomic<int> calls{0};

 private:
  Gate& gate_;
  Handler& next_;
  WorkQueue queue_{1, 2};
};

TEST_F(ServerTest, ServedConnectionsGoOnWhileTheThreadOfNewOnesIsHeld) {
  ASSERT_FALSE(mux_.Handle("/hold-accepting", std::make_unique<Holding>(accepting_held_)));
  ASSERT_FALSE(mux_.Handle("/hold-served", std::make_unique<Holding>(served_held_)));
  ASSERT_FALSE(mux_.Handle("/refused", std::make_unique<Refusing>()));
  Start(nullptr, {.threads = 1});
  const struct {
    const char* name;
    std::string first;  // sent before a thread is held; all its answers are read
    int answers;
    bool served;  // moved to the thread of served connections
  } cases[] = {
      {"served", Get("/a"), 1, true},
      {"served, HEAD", "HEAD /a HTTP/1.1\r\nHost: t\r\n\r\n", 1, true},
      {"served, HTTP/1.0 kept alive", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 1, true},
      // The second request was read with the first: it goes along.
      {"served, pipelined", Get("/a") + Get("/b"), 2, true},
      {"refused", Get("/refused"), 1, false},
      {"throwing handler", Get("/throw"), 1, false},
  };
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clients.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(clients.back()->Send(c.first));
    for (int i = 0; i < c.answers; ++i) {
      ASSERT_NE(clients.back()->Read(/*head=*/c.first.starts_with("HEAD")).status, -1);
    }
  }
  // Each connection is answered while the other thread is held: one that hangs fails after the
  // client's read time-out.
  auto answered = [&](bool served) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].name);
      if (cases[i].served != served) continue;
      ASSERT_TRUE(clients[i]->Send(Get("/next")));
      HttpReply r = clients[i]->Read();
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.headers["X-Path"], "/next");
    }
  };
  LoopbackClient holder(port_);
  ASSERT_TRUE(holder.Send(Get("/a")));
  ASSERT_EQ(holder.Read().status, 200);
  ASSERT_TRUE(holder.Send(Get("/hold-served")));
  ASSERT_TRUE(served_held_.AwaitWaiting(1));
  answered(false);
  served_held_.Open();
  EXPECT_EQ(holder.Read().body, "let go");

  LoopbackClient newcomer(port_);
  ASSERT_TRUE(newcomer.Send(Get("/hold-accepting")));
  ASSERT_TRUE(accepting_held_.AwaitWaiting(1));
  answered(true);
  accepting_held_.Open();
  EXPECT_EQ(newcomer.Read().body, "let go");
}

TEST_F(ServerTest, ServedConnectionsAndBlockingHandlersRunWithShortSlices) {
  bool kept = false;
  std::thread probe(
      [&kept] { kept = UseShortSlice() && CurrentSlice() == kShortSliceNanoseconds; });
  probe.join();
  if (!kept) GTEST_SKIP() << "this kernel keeps no slice asked for by a thread";
  ASSERT_FALSE(mux_.Handle("/slice", std::make_unique<SliceReport>(false)));
  ASSERT_FALSE(mux_.Handle("/slice-blocking", std::make_unique<SliceReport>(true)));
  Start(nullptr, {.threads = 1});
  LoopbackClient served(port_);
  ASSERT_TRUE(served.Send(Get("/a")));
  ASSERT_EQ(served.Read().status, 200);
  const std::string kShort = std::to_string(kShortSliceNanoseconds);
  const struct {
    const char* name;
    bool fresh;  // on a new connection, still on the thread that took it
    const char* path;
    bool short_slice;
  } cases[] = {
      {"served connection", false, "/slice", true},
      {"blocking handler of a served connection", false, "/slice-blocking", true},
      {"blocking handler of a new connection", true, "/slice-blocking", true},
      // That thread works for every newcomer: a flood of them must not take the cores first.
      {"new connection", true, "/slice", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackClient fresh(port_);
    LoopbackClient& client = c.fresh ? fresh : served;
    ASSERT_TRUE(client.Send(Get(c.path)));
    HttpReply r = client.Read();
    ASSERT_EQ(r.status, 200);
    if (c.short_slice) {
      EXPECT_EQ(r.body, kShort);
    } else {
      EXPECT_NE(r.body, kShort);
    }
  }
}

TEST_F(ServerTest, QueuedHandlersShedLoadAndSkipClientsThatLeft) {
  Gate gate;
  auto owned = std::make_unique<Queueing>(gate, page_);
  Queueing& queued = *owned;
  ASSERT_FALSE(mux_.Handle("/q/", std::move(owned)));
  Start();
  LoopbackClient running(port_), waiting(port_), leaving(port_), shed(port_);
  ASSERT_TRUE(running.Send(Get("/q/pass")));
  ASSERT_TRUE(gate.AwaitWaiting(1));
  ASSERT_TRUE(waiting.Send(Get("/q/a")));
  ASSERT_TRUE(leaving.Send(Get("/q/b")));
  for (int i = 0; i < 1000 && queued.Queue()->Waiting() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(queued.Queue()->Waiting(), 2u);
  // Both wait for the one thread: the queue is full, so the next is answered at once.
  {
    LoopbackClient probe(port_);
    ASSERT_TRUE(probe.Send(Get("/q/c")));
    HttpReply r = probe.Read();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.headers["Retry-After"], "1");
    EXPECT_EQ(r.headers["Connection"], "close");
    EXPECT_EQ(r.body, "503 Service Unavailable\n");
    EXPECT_TRUE(probe.Closed());
  }
  // Requests of other routes do not queue.
  LoopbackClient other(port_);
  ASSERT_TRUE(other.Send(Get("/")));
  EXPECT_EQ(other.Read().status, 200);
  // The leaving client goes before its turn; its call never runs.
  leaving.Close();
  gate.Open();
  HttpReply passed = running.Read();
  EXPECT_EQ(passed.status, 200);
  EXPECT_EQ(passed.headers["X-Path"], "/q/pass");
  EXPECT_EQ(passed.body, std::string(6000, 'p'));
  HttpReply checked = waiting.Read();
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(checked.body, "checked");
  // A fresh request takes the queue again once it is free.
  ASSERT_TRUE(shed.Send(Get("/q/d")));
  EXPECT_EQ(shed.Read().body, "checked");
  EXPECT_EQ(queued.calls, 3);
}

TEST_F(ServerTest, ServesAbsoluteFormTargetsByTheirPath) {
  Start();
  struct Case {
    const char* target;
    int status;
    const char* path_or_location;  // X-Path for 200, Location for 301
    const char* query;
  };
  const Case cases[] = {
      {"http://example.com/a/b?q=1&r", 200, "/a/b", "q=1&r"},
      {"HTTP://user@h:8080/a%20b", 200, "/a%20b", ""},
      {"svn+ssh://h/x/", 200, "/x/", ""},
      {"http://h/a?http://other/b", 200, "/a", "http://other/b"},
      // An authority with no path is the root, reached by a redirect as any unclean path is.
      {"http://example.com", 301, "/", nullptr},
      {"http://example.com?x=1", 301, "/?x=1", nullptr},
      {"https://h//a/./b", 301, "/a/b", nullptr},
  };
  LoopbackClient c(port_);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    ASSERT_TRUE(c.Send(Get(k.target)));
    HttpReply r = c.Read();
    EXPECT_EQ(r.status, k.status);
    if (k.status == 301) {
      EXPECT_EQ(r.headers["Location"], k.path_or_location);
    } else {
      EXPECT_EQ(r.headers["X-Path"], k.path_or_location);
      EXPECT_EQ(r.headers["X-Query"], k.query);
    }
  }
}

TEST_F(ServerTest, SocketsAreCloseOnExec) {
  Start();
  LoopbackClient c(port_);
  ASSERT_TRUE(c.Send(Get("/")));
  ASSERT_EQ(c.Read().status, 200);
  int sockets = 0;
  for (const int fd : testutil::OpenDescriptors()) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    ++sockets;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_GE(sockets, 3);  // listener, accepted connection, client
}

TEST_F(ServerTest, ShutdownClosesIdleConnectionsAndLetsActiveOnesFinish) {
  Start();
  LoopbackClient idle(port_);
  ASSERT_TRUE(idle.Send(Get("/")));
  ASSERT_EQ(idle.Read().status, 200);
  LoopbackClient active(port_);
  ASSERT_TRUE(active.Send(Get("/slow")));
  ASSERT_TRUE(gate_.AwaitWaiting(1));

  Status shutdown;
  std::thread stopper(
      [&] { shutdown = server_->Shutdown(std::chrono::steady_clock::now() + 10s); });
  EXPECT_TRUE(idle.Closed());
  serving_.join();
  EXPECT_TRUE(IsServerClosed(served_));
  // No new connections once shutdown began.
  EXPECT_FALSE(LoopbackClient(port_).Connected());

  gate_.Open();
  HttpReply r = active.Read();
  stopper.join();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["Connection"], "close");
  EXPECT_FALSE(shutdown);
  EXPECT_TRUE(IsServerClosed(server_->Serve()));
}

// The times the kernel switched away from thread `tid` of this process because it waited.
long WaitsOfThread(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  }
  return -1;
}

TEST_F(ServerTest, ConnectionsThatCloseLeaveTheThreadInServeAsleep) {
  Start();
  LoopbackClient first(port_);
  ASSERT_TRUE(first.Send(Get("/", "Connection: close\r\n")));
  ASSERT_EQ(first.Read().status, 200);
  ASSERT_NE(serving_tid_.load(), 0);
  const long before = WaitsOfThread(serving_tid_);
  ASSERT_GE(before, 0);
  // One after the other: each is answered after the one before it has left the server.
  constexpr int kConnections = 100;
  for (int i = 0; i < kConnections; ++i) {
    LoopbackClient c(port_);
    ASSERT_TRUE(c.Send(Get("/", "Connection: close\r\n")));
    ASSERT_EQ(c.Read().status, 200);
    ASSERT_TRUE(c.Closed());
  }
  // Woken for each, it would have gone back to sleep about once per connection.
  EXPECT_LT(WaitsOfThread(serving_tid_) - before, kConnections / 10);
}

TEST_F(ServerTest, ShutdownReportsTheDeadlineWhileARequestRuns) {
  Start();
  LoopbackClient active(port_);
  ASSERT_TRUE(active.Send(Get("/slow")));
  ASSERT_TRUE(gate_.AwaitWaiting(1));
  Status s = server_->Shutdown(std::chrono::steady_clock::now() + 100ms);
  EXPECT_TRUE(IsDeadlineExceeded(s)) << (s ? s->message() : "no error");
  EXPECT_FALSE(IsServerClosed(s));
}

TEST_F(ServerTest, AddsTheConfiguredHeadersToEveryAnswerUnlessTheHandlerSetsThem) {
  ServerOptions options{.threads = 1};
  options.headers = {{"X-Frame-Options", "deny"}, {"X-Path", "configured"}};
  Start(nullptr, std::move(options));
  LoopbackClient c(port_);
  ASSERT_TRUE(c.Send(Get("/page") + Get("/throw")));
  HttpReply page = c.Read();
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["X-Frame-Options"], "deny");
  // The handler's own value wins.
  EXPECT_EQ(page.headers["X-Path"], "/page");
  HttpReply failed = c.Read();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.headers["X-Frame-Options"], "deny");
  EXPECT_EQ(failed.headers["X-Path"], "configured");

  // The server's own refusal of a malformed request carries them too.
  LoopbackClient bad(port_);
  ASSERT_TRUE(bad.Send("GET /x HTTP/1.1\r\nHost: t\r\nBad Header\r\n\r\n"));
  HttpReply refused = bad.Read();
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.headers["X-Frame-Options"], "deny");
  EXPECT_EQ(refused.body, "400 Bad Request");
}

TEST_F(ServerTest, TakesEachConnectionsHeadersAsItStarts) {
  // A new list per connection, as a changed web configuration gives.
  int connections = 0;
  ServerOptions options{.threads = 1};
  options.headers = {{"X-Frame-Options", "unused"}};
  options.connection_headers = [&connections] {
    return std::make_shared<const HeaderList>(
        HeaderList{{"X-Frame-Options", "list-" + std::to_string(++connections)}});
  };
  Start(nullptr, std::move(options));
  LoopbackClient first(port_);
  ASSERT_TRUE(first.Send(Get("/page")));
  EXPECT_EQ(first.Read().headers["X-Frame-Options"], "list-1");
  LoopbackClient second(port_);
  ASSERT_TRUE(second.Send(Get("/page")));
  EXPECT_EQ(second.Read().headers["X-Frame-Options"], "list-2");
  // A connection keeps its list, for its refusals too.
  ASSERT_TRUE(first.Send(Get("/page") + "GET /x HTTP/1.1\r\nHost: t\r\nBad Header\r\n\r\n"));
  EXPECT_EQ(first.Read().headers["X-Frame-Options"], "list-1");
  HttpReply refused = first.Read();
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.headers["X-Frame-Options"], "list-1");
}

TEST(ServerListen, ReportsTheListenersErrorAsItIs) {
  Text page("x");
  Server first("127.0.0.1:0", page);
  ASSERT_FALSE(first.Listen());
  EXPECT_NE(first.Port(), 0);
  const std::string taken = "127.0.0.1:" + std::to_string(first.Port());
  const std::pair<std::string, std::string> cases[] = {
      {taken, "listen tcp " + taken + ": bind: address already in use"},
      {"127.0.0.1:70000", "listen tcp: address 70000: invalid port"},
  };
  for (const auto& [addr, message] : cases) {
    Server s(addr, page);
    Status err = s.ListenAndServe();
    ASSERT_TRUE(err) << addr;
    EXPECT_EQ(err->message(), message);
    EXPECT_FALSE(IsServerClosed(err));
  }
}

}  // namespace
}  // namespace sg::http
