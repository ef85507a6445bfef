/*
 * Declares the server flags on a parser and reads them back; DeclaredFlags holds references into
 * the parser's storage, so Values reflects its latest Evaluate.
 */
#include "server/flags.h"

#include <string>

#include "flags/flags.h"

namespace sg::server {

// Defaults are formatted from a default Flags, so the struct's initial values stay the one source
// of them; use_ratelimit sets none, and the tests expect false when it is absent.
DeclaredFlags::DeclaredFlags(flags::Parser& parser)
    : rate_limit_interval_(parser.Flag("rate_limit_interval", "rate limit interval")
                               .Default(duration::Format(Flags{}.rate_limit_interval))
                               .Duration()),
      rate_limit_size_(parser.Flag("rate_limit_size", "rate limit size")
                           .Default(std::to_string(Flags{}.rate_limit_size))
                           .Int64()),
      use_ratelimit_(parser.Flag("use_ratelimit", "use rate limit").Bool()),
      web_config_file_(parser
                           .Flag("web.config.file",
                                 "Path to a configuration file that can enable TLS or "
                                 "authentication. See the web configuration documentation in the "
                                 "README.")
                           .Default(Flags{}.web_config_file)
                           .String()) {}

Flags DeclaredFlags::Values() const {
  return Flags{.use_ratelimit = use_ratelimit_,
               .rate_limit_interval = rate_limit_interval_,
               .rate_limit_size = rate_limit_size_,
               .web_config_file = web_config_file_};
}

}  // namespace sg::server
