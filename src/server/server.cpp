#include "server/server.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/config.h"
#include "exporter/config.h"
#include "exporter/daemon.h"
#include "exporter/registry.h"
#include "log/log.h"
#include "logger/logger.h"
#include "prom/registry.h"
#include "promhttp/handler.h"
#include "ratelimit/ratelimit.h"
#include "server/favicon.h"
#include "server/landpage.h"
#include "server/ratelimit_middleware.h"
#include "utils/signal.h"
#include "webconfig/auth_handler.h"
#include "webconfig/request_rate_limit.h"
#include "webconfig/web_security.h"

namespace sg::server {
namespace {

// A start-up failure is one line on standard error: the lines of a YAML error list ("unmarshal
// errors:\n  line 2: ...\n  line 3: ...") are joined.
std::string OneLine(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!out.empty()) {
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      out += out.back() == ':' ? " " : "; ";
    }
    out += line;
    start = end + 1;
  }
  return out;
}

}  // namespace

Server::Server(std::string name, std::string version, exporter::Config common, ServiceFlags flags)
    : name_(std::move(name)),
      version_(std::move(version)),
      flags_(std::move(flags)),
      common_config_(std::move(common)),
      prom_reg_(std::make_unique<prom::Registry>()) {}

Server::~Server() = default;

void PrintVersion(const std::string& name, const std::string& version) {
  LOG_INFO("{} version: {}\n", name, version);
}

std::unique_ptr<Server> NewServer(std::string name, std::string version, ServiceFlags flags) {
  return std::make_unique<Server>(std::move(name), std::move(version), exporter::Config{},
                                  std::move(flags));
}

Status Server::SetUp() {
  loadConfig();
  if (Status err = setupLog()) {
    LOG_ERROR("SetUp error: {}", err->message());
    return err;
  }
  // Settled before the collector is configured, so that every scrape asks the same daemon.
  if (Status err = exporter::ResolveDaemon(common_config_, exporter::FoundInPath)) return err;
  if (Status err = setupHttpServer()) {
    LOG_ERROR("SetUp error: {}", err->message());
    return err;
  }
  if (Status err = exporter::Unpack(flags_.exporter.config_file, &exporter_config_)) {
    LOG_ERROR("Failed to unpack config: {}", err->message());
    LOG_INFO("Use default config");
  }
  config::ApplyScrapeUriOverride(flags_.config, exporter_config_);
  return std::nullopt;
}

void Server::loadConfig() {
  exporter::LoadCommonConfig(flags_.exporter.config_file, common_config_);
}

Status Server::setupLog() { return logger::SetupLog(common_config_.Logging); }

Status Server::Run() {
  // Signals are caught before the listener exists: a supervisor may stop the service the moment
  // its port answers, and that stop must be graceful. Serving ends only after the exit signal or
  // when it fails, and then nothing needs the task any more: it is joined on the way out.
  utils::SignalTask signals([this] { Exit(); });
  LOG_INFO("{} sucessfully setup. SetUp running.", name_);
  LOG_INFO("Runing  {}", name_);
  Status err = server_->ListenAndServe();
  if (http::IsServerClosed(err)) return std::nullopt;
  if (err) LOG_ERROR("ListenAndServe Error: {}\n", err->message());
  return err;
}

void Server::Stop() {
  LOG_INFO("Stopping Server");
  logger::LogOutput("Shutting down server...");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  Status err = server_ ? server_->Shutdown(deadline) : std::nullopt;
  drained_ = !err;
  if (!err) {
    LOG_INFO("Server gracefully stopped");
  } else if (std::chrono::steady_clock::now() >= deadline) {
    LOG_WARN("Server shutdown timed out");
  } else {
    LOG_ERROR("Server Shutdown Error: {}", err->message());
  }
}

void Server::Exit() {
  std::call_once(exit_once_, [this] { exit_signal_.Set(); });
}

void Server::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  Request req{r, w, std::nullopt, handlers_};
  for (const auto& step : req.handlers) {
    step(req);
    if (req.Error) return;
  }
  promhttp::ServeMetrics(*prom_reg_, r, w);
}

void Server::Use(std::vector<HandlerFunc> steps) {
  for (auto& s : steps) handlers_.push_back(std::move(s));
}

Status Server::setupHttpServer() {
  exporter::ConfigureMetrics(common_config_);
  exporter::RegisterPrometheus(*prom_reg_);
  const std::string& path = common_config_.MetricsPath;
  if (path.empty() || path.front() != '/' || path == "/" || path == "/favicon.ico") {
    // The landing page and the icon own those routes; a path beside them is required.
    Error err("invalid metrics path \"" + path + "\"");
    LOG_ERROR("Failed to register the metrics path: {}", err.message());
    return err;
  }
  auto mux = std::make_unique<http::ServeMux>();
  if (Status err = mux->Handle(path, *this)) return err;
  if (flags_.server.use_ratelimit) {
    auto limiter =
        ratelimit::NewRateLimiter(flags_.server.rate_limit_interval, flags_.server.rate_limit_size);
    if (limiter) {
      limiter_ = std::move(*limiter);
      Use({Ratelimit(*limiter_, flags_.server)});
    } else {
      // Serving goes on without a limiter: the metrics path stays available as without the flag.
      LOG_ERROR("ratelimit middleware init error: {}", limiter.error().message());
    }
  }
  // Read before anything listens: a file that does not load ends the start-up.
  if (Status err = loadWebConfig(flags_.server.web_config_file)) return err;
  std::string addr = fmt::format("{}:{}", common_config_.Address, common_config_.Port);
  const bool tls = web_security_ && web_security_->tls;
  logger::WriteStdout(
      fmt::format("Listening and serving {} on [{}://{}]\n", name_, tls ? "https" : "http", addr));
  http::ServerOptions options;
  http::Handler* root = mux.get();
  if (web_security_) {
    if (web_security_->tls) {
      options.tls_context = [tls = web_security_->tls.get()] { return tls->Current(); };
    }
    for (const auto& h : web_security_->headers) options.headers.emplace_back(h.name, h.value);
    // In front of every route, so a refused request reaches neither a page nor the rate limiter.
    if (web_security_->auth) {
      auth_ = std::make_unique<webconfig::AuthHandler>(*web_security_->auth, *mux);
      root = auth_.get();
    }
    // In front of authentication too: a refused request costs no password check.
    if (web_security_->rate_limit) {
      rate_limit_ =
          std::make_unique<webconfig::RateLimitHandler>(*web_security_->rate_limit, *root);
      root = rate_limit_.get();
    }
  }
  auto srv = std::make_unique<http::Server>(addr, *root, std::move(options));
  auto page = NewLandingPage("", name_, {LandingPageLinks{common_config_.MetricsPath, "Metrics"}},
                             version_);
  if (!page) {
    LOG_ERROR("Failed to create landing page: {}", page.error().message());
    return page.error();
  }
  if (Status err = mux->Handle("/", std::move(*page))) return err;
  if (Status err = mux->Handle("/favicon.ico", NewFavicon())) return err;
  mux_ = std::move(mux);
  server_ = std::move(srv);
  LOG_INFO("Server is running on {}", addr);
  return std::nullopt;
}

Status Server::loadWebConfig(const std::string& path) {
  if (path.empty()) return std::nullopt;
  webconfig::ReloadingTlsContext::Listener listener{
      [] { LOG_INFO("Reloaded the TLS certificate files"); },
      [](const Error& err) {
        LOG_ERROR("Failed to reload the TLS certificate files, serving the last good ones: {}",
                  err.message());
      },
  };
  auto loaded = webconfig::LoadWebSecurity(path, std::move(listener));
  if (!loaded.ok()) {
    Error err = Error(OneLine(loaded.error().message())).Wrap("web configuration ");
    LOG_ERROR("Failed to load the web configuration: {}", err.message());
    return err;
  }
  for (const std::string& warning : loaded->warnings) LOG_WARN("{}", warning);
  web_security_ = std::make_unique<webconfig::WebSecurity>(std::move(*loaded));
  return std::nullopt;
}

}  // namespace sg::server
