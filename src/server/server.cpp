#include "server/server.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "config/config.h"
#include "exporter/config.h"
#include "exporter/registry.h"
#include "flags/flags.h"
#include "log/log.h"
#include "logger/logger.h"
#include "prom/handler.h"
#include "prom/registry.h"
#include "ratelimit/ratelimit.h"
#include "server/favicon.h"
#include "server/landpage.h"
#include "server/ratelimit_middleware.h"
#include "utils/signal.h"

namespace sg::server {

void Event::Set() {
  std::lock_guard lock(mu_);
  set_ = true;
  cv_.notify_all();
}

bool Event::IsSet() const {
  std::lock_guard lock(mu_);
  return set_;
}

void Event::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return set_; });
}

void GuardedStatus::Store(Status s) {
  std::lock_guard lock(mu_);
  value_ = std::move(s);
}

Status GuardedStatus::Load() const {
  std::lock_guard lock(mu_);
  return value_;
}

Server::Server(std::string name, std::string version)
    : Name(std::move(name)),
      Version(std::move(version)),
      CommonConfig(exporter::kDefaultConfig),
      promReg(std::make_unique<prom::Registry>()) {}

Server::~Server() = default;

std::unique_ptr<Server> NewServer(std::string name, std::string version) {
  return std::make_unique<Server>(std::move(name), std::move(version));
}

void Server::PrintVersion() { LOG_INFO("{} version: {}\n", Name, Version); }

Status Server::SetUp() {
  flags::CommandLine().Parse();
  loadConfig();
  if (Status err = setupLog()) {
    LOG_ERROR("SetUp error: {}", err->message());
    return err;
  }
  if (Status err = setupHttpServer()) {
    LOG_ERROR("SetUp error: {}", err->message());
    return err;
  }
  if (Status err = exporter::Unpack(&ExporterConfig)) {
    LOG_ERROR("Failed to unpack config: {}", err->message());
    LOG_INFO("Use default config");
  }
  config::ApplyScrapeUriOverride(ExporterConfig);
  return std::nullopt;
}

void Server::loadConfig() { exporter::LoadCommonConfig(CommonConfig); }

Status Server::setupLog() { return logger::SetupLog(CommonConfig.Logging); }

Status Server::Run() {
  // Caught before the listener exists: a supervisor may stop the service the moment its port
  // answers, and that stop must be graceful. The signal task then reads what was caught.
  utils::CatchStopSignals();
  // The signal task lives as long as the process: it ends after the first signal.
  std::thread([this] { utils::HandleSignals([this] { Exit(); }); }).detach();
  LOG_INFO("{} sucessfully setup. SetUp running.", Name);
  LOG_INFO("Runing  {}", Name);
  Status err = server->ListenAndServe();
  if (http::IsServerClosed(err)) return std::nullopt;
  if (err) LOG_ERROR("ListenAndServe Error: {}\n", err->message());
  return err;
}

void Server::Stop() {
  LOG_INFO("Stopping Server");
  logger::LogOutput("Shutting down server...");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  Status err = server ? server->Shutdown(deadline) : std::nullopt;
  if (!err) {
    LOG_INFO("Server gracefully stopped");
  } else if (std::chrono::steady_clock::now() >= deadline) {
    LOG_WARN("Server shutdown timed out");
  } else {
    LOG_ERROR("Server Shutdown Error: {}", err->message());
  }
}

void Server::Exit() {
  std::call_once(callback, [this] { ExitSignal.Set(); });
}

void Server::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  Request req{r, w, std::nullopt, handlers};
  for (const auto& step : req.handlers) {
    step(req);
    if (req.Error) return;
  }
  prom::ServeMetrics(*promReg, r, w);
}

void Server::Use(std::vector<HandlerFunc> steps) {
  for (auto& s : steps) handlers.push_back(std::move(s));
}

Status Server::setupHttpServer() {
  exporter::RegisterPrometheus(*promReg);
  const std::string& path = CommonConfig.MetricsPath;
  if (path.empty() || path.front() != '/' || path == "/" || path == "/favicon.ico") {
    // The landing page and the icon own those routes; a path beside them is required.
    sg::Error err("invalid metrics path \"" + path + "\"");
    LOG_ERROR("Failed to register the metrics path: {}", err.message());
    return err;
  }
  auto mux = std::make_unique<http::ServeMux>();
  if (Status err = mux->Handle(path, *this)) return err;
  if (UseRatelimit()) {
    auto limiter = ratelimit::NewRateLimiter(RateLimitInterval(), RateLimitSize());
    if (limiter) {
      limiter_ = std::move(*limiter);
      Use({Ratelimit(*limiter_)});
    } else {
      // Serving goes on without a limiter: the metrics path stays available as without the flag.
      LOG_ERROR("ratelimit middleware init error: {}", limiter.error().message());
    }
  }
  std::string addr = fmt::format("{}:{}", CommonConfig.Address, CommonConfig.Port);
  logger::WriteStdout(fmt::format("Listening and serving {} on [{}://{}]\n", Name, "http", addr));
  auto srv = std::make_unique<http::Server>(addr, *mux);
  auto page =
      NewLandingPage("", Name, {LandingPageLinks{CommonConfig.MetricsPath, "Metrics"}}, Version);
  if (!page) {
    LOG_ERROR("Failed to create landing page: {}", page.error().message());
    return page.error();
  }
  if (Status err = mux->Handle("/", std::move(*page))) return err;
  if (Status err = mux->Handle("/favicon.ico", NewFavicon())) return err;
  mux_ = std::move(mux);
  server = std::move(srv);
  LOG_INFO("Server is running on {}", addr);
  return std::nullopt;
}

}  // namespace sg::server
