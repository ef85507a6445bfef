#pragma once

// What a server applies from a web configuration file, made once at start-up: the one call a
// server needs before it listens.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "webconfig/basic_auth.h"
#include "webconfig/reloading_tls_context.h"
#include "webconfig/request_rate_limit.h"
#include "webconfig/web_config.h"

namespace sg::webconfig {

/// TLS, authentication, the rate limit and headers as the file sets them.
struct WebSecurity {
  std::unique_ptr<ReloadingTlsContext> tls;  // null: plain HTTP
  std::unique_ptr<BasicAuth> auth;           // null: no authentication
  std::unique_ptr<TokenBucket> rate_limit;   // null: no limit
  std::vector<Header> headers;               // added to every answer, in the file's order
  std::vector<std::string> warnings;         // lines for the caller to log at start-up
};

/// Loads and checks the file at `path` (LoadWebConfig), then its certificate, key and client
/// CAs (ReloadingTlsContext::Create, which gets `listener`). Every error starts with "<path>: ";
/// those of the certificates go on with "tls_server_config: " and NewTlsContext's text.
Result<WebSecurity> LoadWebSecurity(const std::string& path,
                                    ReloadingTlsContext::Listener listener = {});

}  // namespace sg::webconfig
