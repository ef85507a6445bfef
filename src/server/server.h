#pragma once

// The service object: set-up, serving, the exit event and the graceful stop.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "exporter/config.h"
#include "http/handler.h"
#include "http/mux.h"
#include "http/server.h"
#include "server/event.h"
#include "server/flags.h"
#include "server/request.h"

namespace sg::prom {
class Registry;
}
namespace sg::ratelimit {
class RateLimiter;
}
namespace sg::webconfig {
struct WebSecurity;
}

namespace sg::server {

/// The one service object of the process. It is the handler of the metrics path: the middleware
/// chain, then the exposition of its metrics registry; that handler blocks (a scrape), so the
/// HTTP server runs it off its I/O threads.
/// Thread safety: set-up (SetUp, the steps it calls, Use) runs on one thread before serving;
/// afterwards the configuration, the middleware chain and the metrics registry are read-only.
/// Exit and ExitSignal may be used from any thread; Stop and Drained run on one thread while Run
/// serves on another.
class Server final : public http::Handler {
 public:
  /// `common` is the configuration before the file is read; `flags` are the command line's
  /// settings, the flag defaults unless given.
  Server(std::string name, std::string version, exporter::Config common, ServiceFlags flags = {});
  /// Waits for blocking handlers still running, so destroy it only once Drained() holds.
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The set-up sequence after the command-line parse; returns the first fatal set-up error.
  Status SetUp();
  /// Catches the stop signals and runs the signal task, whose stop signal calls Exit, while it
  /// serves until the HTTP server is shut down (no error) or fails. The signal task ends with
  /// the call. Requires a successful SetUp.
  Status Run();
  /// Graceful shutdown of the HTTP server within one second; the outcome goes to the log only.
  void Stop();
  /// Sets the exit signal once; later calls do nothing.
  void Exit();
  /// Set by the first Exit.
  const Event& ExitSignal() const { return exit_signal_; }
  /// True unless a request was still running when Stop gave up: nothing of the HTTP server runs
  /// any more, so the object may be destroyed without waiting.
  bool Drained() const { return drained_; }

  /// The metrics path: the middleware chain, then the exposition.
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  bool Blocking() const override { return true; }

  /// Appends middleware steps, in order, to the chain of the metrics path. Set-up only.
  void Use(std::vector<HandlerFunc> steps);

  /// Overwrites the common configuration from the configuration file named by the `config` flag;
  /// problems are logged, never returned.
  void loadConfig();
  /// Switches logging to the level and rotating file of the common configuration.
  Status setupLog();
  /// Registers the collector registry, builds the routes, the middleware (a rate limiter when the
  /// flags ask for one) and the HTTP server, reading the web configuration file of the flags.
  Status setupHttpServer();
  /// Reads the web configuration file at `path` (none when empty) and logs its warnings; an
  /// error names the file and the problem.
  Status loadWebConfig(const std::string& path);

  /// The built-in defaults until loadConfig, then the file's values.
  const exporter::Config& CommonConfig() const { return common_config_; }
  /// Absent until setupHttpServer succeeds.
  const http::Server* HttpServer() const { return server_.get(); }
  /// The same, to bind it (Listen) before Run, which then serves on that listener.
  http::Server* HttpServer() { return server_.get(); }

 private:
  const std::string name_;
  const std::string version_;
  const ServiceFlags flags_;
  exporter::Config common_config_;
  // The registry the metrics path gathers from; only the collector registry goes into it.
  std::unique_ptr<prom::Registry> prom_reg_;
  // The middleware chain of the metrics path.
  std::vector<HandlerFunc> handlers_;
  Event exit_signal_;
  std::once_flag exit_once_;
  // Exporter settings: filled during set-up, read by nothing else.
  config::Settings exporter_config_;
  // The routes; handlers registered on it are owned by it.
  std::unique_ptr<http::ServeMux> mux_;
  // Borrowed by the rate-limit step of handlers_; absent without rate limiting.
  std::unique_ptr<ratelimit::RateLimiter> limiter_;
  // TLS, authentication and headers of the web configuration; absent without the flag.
  std::unique_ptr<webconfig::WebSecurity> web_security_;
  // The root handler when the web configuration has users: authentication in front of mux_.
  std::unique_ptr<http::Handler> auth_;
  // The root handler when the web configuration has a rate limit: in front of auth_ or mux_.
  std::unique_ptr<http::Handler> rate_limit_;
  // Last, so that it goes first: its connections use the routes, the chain and the limiter.
  std::unique_ptr<http::Server> server_;
  // Written by Stop.
  bool drained_ = true;
};

/// Logs the name and version at info: the first line of the start-up, before the parse.
void PrintVersion(const std::string& name, const std::string& version);

/// Makes the Server with the built-in configuration defaults, the command line's `flags` and an
/// empty metrics registry.
std::unique_ptr<Server> NewServer(std::string name, std::string version, ServiceFlags flags);

}  // namespace sg::server
