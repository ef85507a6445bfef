/*
 * Declares the web configuration file flag on a parser and later hands out its value through a
 * pointer into that parser, so the flag must be declared before WebConfigFile can report anything
 * but the empty string.
 */
#include "server/web_config_flag.h"

#include "flags/flags.h"

namespace sg::server {
namespace {

// The value, owned by the parser; null until DeclareWebConfigFlag.
const std::string* web_config_file = nullptr;

}  // namespace

void DeclareWebConfigFlag(flags::Parser& parser) {
  // Stores the address of the string the parser fills, so WebConfigFile sees the value parsed
  // later, not just the default.
  web_config_file = &parser
                         .Flag("web.config.file",
                               "Path to a configuration file that can enable TLS or "
                               "authentication. See the web configuration documentation in the "
                               "README.")
                         .Default("")
                         .String();
}

const std::string& WebConfigFile() {
  // The static empty string gives a reference that stays valid when nothing was declared.
  static const std::string kNone;
  return web_config_file != nullptr ? *web_config_file : kNone;
}

}  // namespace sg::server
