#pragma once

// The service object: set-up, serving, the exit event and the graceful stop.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "exporter/config.h"
#include "http/http.h"
#include "server/request.h"

namespace sg::prom {
class Registry;
}
namespace sg::ratelimit {
class RateLimiter;
}

namespace sg::server {

/// A one-shot event: once set it stays set.
/// Thread safety: every member may be called from any thread.
class Event {
 public:
  void Set();
  bool IsSet() const;
  /// Returns once the event is set.
  void Wait() const;

 private:
  // Guards set_.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

/// An error value behind a lock, for a field written by one thread and read by another.
class GuardedStatus {
 public:
  void Store(Status s);
  Status Load() const;

 private:
  // Guards value_.
  mutable std::mutex mu_;
  Status value_;
};

/// The one service object of the process. It is the handler of the metrics path: the middleware
/// chain, then the exposition of `promReg`; that handler blocks (a scrape), so the HTTP server runs
/// it off its I/O threads.
/// Thread safety: set-up runs on one thread before serving; afterwards `handlers`, `CommonConfig`,
/// `Name`, `Version` and `promReg` are read-only. Exit may be called from any thread; Stop runs
/// on the main thread while Run serves on another.
class Server final : public http::Handler {
 public:
  Server(std::string name, std::string version);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Logs the name and version at info.
  void PrintVersion();
  /// The set-up sequence; returns the first fatal set-up error.
  Status SetUp();
  /// Catches the stop signals and starts the signal task, then serves until the HTTP server is
  /// shut down (no error) or fails.
  Status Run();
  /// Graceful shutdown of the HTTP server within one second; the outcome goes to the log only.
  void Stop();
  /// Sets ExitSignal once; later calls do nothing.
  void Exit();

  /// The metrics path: the middleware chain, then the exposition.
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  bool Blocking() const override { return true; }

  /// Appends middleware steps, in order, to `handlers`. Set-up only.
  void Use(std::vector<HandlerFunc> steps);

  /// Overwrites `CommonConfig` from the configuration file; problems are logged, never returned.
  void loadConfig();
  /// Switches logging to the level and rotating file of `CommonConfig.Logging`.
  Status setupLog();
  /// Registers the collector registry, builds the routes, the middleware and the HTTP server.
  Status setupHttpServer();

  std::string Name;
  std::string Version;
  exporter::Config CommonConfig;
  /// The registry the metrics path gathers from; only the collector registry goes into it.
  std::unique_ptr<prom::Registry> promReg;
  /// The middleware chain of the metrics path.
  std::vector<HandlerFunc> handlers;
  Event ExitSignal;
  /// Why serving failed; written by the serving thread before Exit, read after ExitSignal.
  GuardedStatus Error;
  std::once_flag callback;
  config::Settings ExporterConfig;
  /// Absent until HTTP set-up succeeds.
  std::unique_ptr<http::Server> server;

 private:
  // The routes; handlers registered on it are owned by it.
  std::unique_ptr<http::ServeMux> mux_;
  // Borrowed by the rate-limit step of `handlers`; absent without rate limiting.
  std::unique_ptr<ratelimit::RateLimiter> limiter_;
};

/// Makes the Server with the built-in defaults and an empty metrics registry.
std::unique_ptr<Server> NewServer(std::string name, std::string version);

}  // namespace sg::server
