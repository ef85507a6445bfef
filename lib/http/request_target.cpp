#include "http/request_target.h"

#include "base/ascii.h"
#include "base/percent.h"

namespace sg::http {
namespace {

// The length of a URI scheme at the start of `s` that is followed by ':'; 0 when there is none.
size_t SchemeLength(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i;
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

std::optional<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target) {
  if (target == "*") {
    if (method != "OPTIONS") return std::nullopt;
    return RequestTarget{target, {}};
  }
  RequestTarget out;
  std::string_view rest = target;
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    out.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    const size_t scheme = SchemeLength(rest);
    if (scheme == 0 || rest.substr(scheme, 3) != "://") return std::nullopt;
    rest.remove_prefix(scheme + 3);
    const size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  // A handler decodes the path; an escape it cannot decode makes the request malformed.
  if (FindMalformedEscape(rest) != std::string_view::npos) return std::nullopt;
  out.path = rest;
  return out;
}

}  // namespace sg::http
