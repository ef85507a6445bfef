/*
 * Turns one web configuration file into the objects a server applies, building each only when its
 * section is present so that absent ones stay null; load errors and warnings pass through
 * unchanged.
 */
#include "webconfig/web_security.h"

#include <utility>

namespace sg::webconfig {

Result<WebSecurity> LoadWebSecurity(const std::string& path,
                                    ReloadingTlsContext::Listener listener) {
  auto loaded = LoadWebConfig(path);
  if (!loaded.ok()) return loaded.error();
  WebConfig& config = loaded->config;
  WebSecurity out;
  if (config.tls) {
    auto tls = ReloadingTlsContext::Create(*config.tls, std::move(listener));
    // Prefixes the path and section, so the message reads "<path>: tls_server_config: " followed
    // by the context's own text.
    if (!tls.ok()) return tls.error().Wrap(path + ": tls_server_config: ");
    out.tls = std::move(*tls);
  }
  if (config.rate_limit) {
    out.rate_limit =
        std::make_unique<TokenBucket>(config.rate_limit->interval, config.rate_limit->burst);
  }
  if (!config.users.empty()) out.auth = std::make_unique<BasicAuth>(config.users);
  out.headers = std::move(config.headers);
  out.warnings = std::move(loaded->warnings);
  return out;
}

}  // namespace sg::webconfig
