#pragma once

// Internal to lib/http: the server's own diagnostics.

#include <string_view>

namespace sg::http {

/// Writes "http: <message>" as one line to standard error: what the server itself ran into (a
/// failed accept, a handler that threw), which no handler could answer for.
/// Thread safety: may be called from any thread.
void Diag(std::string_view message);

}  // namespace sg::http
