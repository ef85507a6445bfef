#pragma once

// The `web.config.file` flag of the server package: the file that turns on TLS, basic
// authentication and extra response headers.

#include <string>

namespace sg::flags {
class Parser;
}

namespace sg::server {

/// Declares `web.config.file` (text, default empty) on `parser`. Called by DeclareFlags after the
/// rate-limit flags; `parser` must outlive every later call of WebConfigFile.
void DeclareWebConfigFlag(flags::Parser& parser);

/// The `web.config.file` flag: empty (also before DeclareWebConfigFlag) for plain HTTP without
/// authentication.
const std::string& WebConfigFile();

}  // namespace sg::server
