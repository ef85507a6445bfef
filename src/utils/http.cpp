/*
 * Checks request URIs by hand. ParseRequestUri splits off a scheme and, for an absolute URI with
 * "//", the userinfo, host and port, checking each with a helper; the path and its escapes come
 * last. Every helper returns an empty Status on success or an Error whose message ValidateURI
 * wraps, so the first problem found is the one reported.
 */
#include "utils/http.h"

#include <string>

#include "base/ascii.h"
#include "base/percent.h"
#include "base/quote.h"

namespace sg::utils {
namespace {

// Messages show the text as a C-like string literal, so that odd bytes stay visible.
std::string Quote(std::string_view s) {
  // Control bytes show as hex escapes, such as "\x0a" for a newline, while bytes from 0x80 up are
  // copied unchanged.
  return sg::Quote(s, {ControlEscapes::kHex, HighBytes::kVerbatim});
}

// Percent escapes must carry two hexadecimal digits.
Status CheckEscapes(std::string_view s) {
  // substr stops at the end of the text, so a trailing "%z" shows as "%z"; elsewhere the '%' and
  // the two bytes after it are shown.
  if (const size_t bad = FindMalformedEscape(s); bad != std::string_view::npos) {
    return Error("invalid URL escape " + Quote(s.substr(bad, 3)));
  }
  return std::nullopt;
}

Status CheckPort(std::string_view port, std::string_view shown) {
  if (port.empty()) return std::nullopt;
  // The port text keeps its leading colon; a lone ":" passes because the digit loop has nothing to
  // check.
  if (port[0] != ':') return Error("invalid port " + Quote(shown) + " after host");
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return Error("invalid port " + Quote(shown) + " after host");
  }
  return std::nullopt;
}

Status CheckHost(std::string_view host) {
  // A bracketed host splits at the last ']', so "[::1]:9100" gives host "[::1]" and port ":9100",
  // and the inner colons are not taken for a port.
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    const std::string_view port = host.substr(close + 1);
    if (Status err = CheckPort(port, port)) return err;
    host = host.substr(0, close + 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    if (Status err = CheckPort(port, port)) return err;
    host = host.substr(0, colon);
  }
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:[]<>\"%";
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    // Only ASCII bytes are limited; bytes from 0x80 up pass.
    if (u < 0x80 && !IsAlpha(c) && !IsDigit(c) && kAllowed.find(c) == std::string_view::npos) {
      return Error("invalid character " + Quote(std::string_view(&c, 1)) + " in host name");
    }
  }
  return CheckEscapes(host);
}

Status CheckUserinfo(std::string_view user) {
  static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
  for (char c : user) {
    if (!IsAlpha(c) && !IsDigit(c) && kAllowed.find(c) == std::string_view::npos) {
      return Error("invalid userinfo");
    }
  }
  return std::nullopt;
}

// Reads `raw` as a request URI; returns the scheme in lower case, or the problem.
Result<std::string> ParseRequestUri(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return Error("invalid control character in URL");
  }
  if (raw.empty()) return Error("empty url");
  // The empty scheme makes ValidateURI report "unsupported scheme: ".
  if (raw == "*") return std::string();

  std::string scheme;
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;  // no scheme: the whole text is a path
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      scheme.assign(raw.substr(0, i));
      for (char& s : scheme) s = ToLower(s);
      rest = raw.substr(i + 1);
    }
    break;
  }

  if (const size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.empty() || rest[0] != '/') {
    if (!scheme.empty()) return scheme;  // an opaque form such as mailto:x
    return Error("invalid URI for request");
  }
  if (!scheme.empty() && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    const size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    std::string_view host = authority;
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      if (Status err = CheckUserinfo(authority.substr(0, at))) return *err;
      host = authority.substr(at + 1);
    }
    if (Status err = CheckHost(host)) return *err;
  }
  if (Status err = CheckEscapes(rest)) return *err;
  return scheme;
}

}  // namespace

Status ValidateURI(std::string_view text) {
  auto scheme = ParseRequestUri(text);
  if (!scheme.ok()) {
    return Error("parse " + Quote(text) + ": " + scheme.error().message())
        .Wrap("invalid URI format: ");
  }
  if (*scheme != "http" && *scheme != "https") return Error("unsupported scheme: " + *scheme);
  return std::nullopt;
}

}  // namespace sg::utils
