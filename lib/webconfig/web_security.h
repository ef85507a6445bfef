#pragma once

// What a server applies from a web configuration file: made at start-up, and made again from a
// changed file (web_config_watcher.h), keeping what the change left alone.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/server.h"
#include "webconfig/basic_auth.h"
#include "webconfig/reloading_tls_context.h"
#include "webconfig/request_rate_limit.h"
#include "webconfig/web_config.h"

namespace sg::webconfig {

/// TLS, authentication, the rate limit and headers as the file sets them. Shared parts are
/// shared with the WebSecurity made from the file before, when the file left them alone.
struct WebSecurity {
  WebConfig config;                          // what it was made from
  std::shared_ptr<ReloadingTlsContext> tls;  // null: plain HTTP
  std::shared_ptr<const BasicAuth> auth;     // null: no authentication
  std::shared_ptr<TokenBucket> rate_limit;   // null: no limit
  http::HeaderList headers;                  // added to every answer, in the file's order
  std::vector<std::string> warnings;         // lines for the caller to log
};

/// Makes what `config` describes. The parts whose settings equal those of `previous` (when not
/// null) are taken from it as they are: the TLS context (which goes on watching its files), the
/// users with what they remember of passed checks, and the rate limit's bucket with its tokens.
/// A new TLS context is ReloadingTlsContext::Create's, which gets `listener`; its error is
/// NewTlsContext's, after "tls_server_config: ".
Result<WebSecurity> MakeWebSecurity(WebConfig config, const WebSecurity* previous,
                                    ReloadingTlsContext::Listener listener = {});

/// Loads and checks the file at `path` (LoadWebConfig), then makes what it describes
/// (MakeWebSecurity). Every error starts with "<path>: ".
Result<WebSecurity> LoadWebSecurity(const std::string& path,
                                    ReloadingTlsContext::Listener listener = {});

}  // namespace sg::webconfig
