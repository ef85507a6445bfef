#pragma once

// The request-target of a request line, split into the parts the handlers see.

#include <optional>
#include <string_view>

namespace sg::http {

/// The parts of a request-target, viewing the text they were split from.
struct RequestTarget {
  /// The path, undecoded: "/p" for "/p?q" and "http://host/p?q", empty for "http://host",
  /// "*" for the asterisk form.
  std::string_view path;
  /// Everything after the first "?", without it; empty when there is none.
  std::string_view query;
};

/// Splits the request-target of a request with `method`. Accepted are the origin form
/// ("/p?q"), the absolute form ("scheme://authority/p?q", the scheme a letter followed by
/// letters, digits, "+", "-" or "."), and "*" for OPTIONS only. The query is cut off first, as
/// URL parsers do, so a "?" never belongs to a scheme or an authority. A malformed percent escape
/// in the path makes the whole target malformed (nullopt); the query and the authority are not
/// looked at.
std::optional<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target);

}  // namespace sg::http
