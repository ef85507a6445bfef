#include "webconfig/web_security.h"

#include <utility>

namespace sg::webconfig {

Result<WebSecurity> MakeWebSecurity(WebConfig config, const WebSecurity* previous,
                                    ReloadingTlsContext::Listener listener) {
  WebSecurity out;
  if (previous != nullptr && config.tls == previous->config.tls) {
    out.tls = previous->tls;
  } else if (config.tls) {
    auto tls = ReloadingTlsContext::Create(*config.tls, std::move(listener));
    if (!tls.ok()) return tls.error().Wrap("tls_server_config: ");
    out.tls = std::move(*tls);
  }
  if (previous != nullptr && config.users == previous->config.users) {
    out.auth = previous->auth;
  } else if (!config.users.empty()) {
    out.auth = std::make_shared<BasicAuth>(config.users);
  }
  if (previous != nullptr && config.rate_limit == previous->config.rate_limit) {
    out.rate_limit = previous->rate_limit;
  } else if (config.rate_limit) {
    out.rate_limit =
        std::make_shared<TokenBucket>(config.rate_limit->interval, config.rate_limit->burst);
  }
  for (const Header& h : config.headers) out.headers.emplace_back(h.name, h.value);
  out.config = std::move(config);
  return out;
}

Result<WebSecurity> LoadWebSecurity(const std::string& path,
                                    ReloadingTlsContext::Listener listener) {
  auto loaded = LoadWebConfig(path);
  if (!loaded.ok()) return loaded.error();
  auto out = MakeWebSecurity(std::move(loaded->config), nullptr, std::move(listener));
  if (!out.ok()) return out.error().Wrap(path + ": ");
  out->warnings = std::move(loaded->warnings);
  return out;
}

}  // namespace sg::webconfig
