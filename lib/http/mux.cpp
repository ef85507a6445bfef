/*
 * Routes requests by path. Handle puts every pattern into an exact-match map, and a pattern ending
 * in "/" also into a list of subtree prefixes kept longest first. Decide percent-decodes the path
 * and answers 400 if that fails. A clean path is then matched, an exact entry before any subtree
 * prefix; an unclean one gets a 301 to its cleaned, re-escaped form with the raw query appended.
 * ServeHTTP and Route both act on the same Decision, so they agree on who answers.
 */
#include "http/mux.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/percent.h"
#include "http/clean_path.h"

namespace sg::http {
namespace {

// Letters, digits, the listed sub-delimiters and "/" pass through; every other byte, including a
// decoded '%', is escaped.
bool KeepInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (KeepInPath(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Upper nibble first, then lower: a space (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Keeps the Location intact inside the double-quoted href of the redirect body; a query's '&'
// becomes "&amp;".
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// True when CleanPath would return `p` unchanged; never allocates.
bool IsClean(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    // Each segment after a slash is checked: an empty one ("//"), "." or ".." makes the path
    // unclean, so "/a/./b" and "/x/.." both fail.
    std::string_view rest = p.substr(i + 1);
    if (rest.starts_with('/')) return false;
    if (rest == "." || rest.starts_with("./")) return false;
    if (rest == ".." || rest.starts_with("../")) return false;
  }
  return true;
}

void Redirect(ResponseWriter& w, const Request& r, const std::string& location) {
  w.SetHeader("Location", location);
  // Only GET and HEAD get the small HTML body; other methods get just the status and Location.
  if (r.Method() == "GET" || r.Method() == "HEAD") {
    w.SetHeader("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(301);
    w.Write("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  } else {
    w.WriteHeader(301);
  }
}

}  // namespace

Status ServeMux::Handle(std::string_view pattern, Handler& handler) {
  if (pattern.empty() || pattern.front() != '/') {
    return Error("http: invalid pattern \"" + std::string(pattern) + "\"");
  }
  if (exact_.contains(pattern)) {
    return Error("http: multiple registrations for " + std::string(pattern));
  }
  // Subtree patterns also go into exact_, so "/tree/" itself is found by the exact lookup in
  // Match.
  exact_.emplace(std::string(pattern), Entry{&handler, nullptr});
  if (pattern.back() == '/') {
    subtrees_.emplace_back(std::string(pattern), &handler);
    // Stable, so longer prefixes come first and equal lengths keep registration order; Match takes
    // the first hit, so "/tree/deep/x" goes to "/tree/deep/", not "/tree/".
    std::stable_sort(subtrees_.begin(), subtrees_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }
  return std::nullopt;
}

Status ServeMux::Handle(std::string_view pattern, std::unique_ptr<Handler> handler) {
  if (!handler) return Error("http: nil handler");
  Handler& h = *handler;
  // On refusal the unique_ptr still owns the handler and destroys it on return.
  if (Status s = Handle(pattern, h)) return s;
  // The Handler object itself does not move, so the raw pointers already stored in exact_ and
  // subtrees_ stay valid once the entry owns it.
  exact_.find(pattern)->second.owned = std::move(handler);
  return std::nullopt;
}

Handler* ServeMux::Match(std::string_view path) const {
  if (auto it = exact_.find(path); it != exact_.end()) return it->second.handler;
  // With "/" registered this loop matches every clean path, which makes it the catch-all:
  // "/metrics/" falls through to it.
  for (const auto& [pattern, handler] : subtrees_) {
    if (path.starts_with(pattern)) return handler;
  }
  return nullptr;
}

bool ServeMux::RedirectToSubtree(std::string_view path) const {
  if (path.ends_with('/') || exact_.contains(path)) return false;
  return std::any_of(subtrees_.begin(), subtrees_.end(), [&](const auto& s) {
    // Example: "/tree" has 5 characters and "/tree/" has 6 and starts with "/tree", so "/tree"
    // redirects.
    return s.first.size() == path.size() + 1 && s.first.starts_with(path);
  });
}

ServeMux::Decision ServeMux::Decide(const Request& r) const {
  std::string_view path = r.Path();
  std::optional<std::string> decoded;
  if (path.find('%') != std::string_view::npos) {
    // Cleaning and matching see the decoded text: "/%6Detrics" is matched as "/metrics".
    decoded = PercentDecode(path);
    if (!decoded) return {.handler = nullptr, .status = 400, .location = {}};
    path = *decoded;
  }
  // A clean path is the common case: matched without building a copy.
  std::string location;
  if (IsClean(path)) {
    if (!RedirectToSubtree(path)) {
      if (Handler* h = Match(path)) return {.handler = h, .status = 0, .location = {}};
      return {.handler = nullptr, .status = 404, .location = {}};
    }
    // The path is decoded text, so it is re-escaped: a space goes out as "%20".
    location = EscapePath(std::string(path) + "/");
  } else {
    const std::string clean = CleanPath(path);
    // "//tree" cleans to "/tree", which lacks its subtree slash, so one redirect lands on
    // "/tree/". An unclean path is redirected even when its clean form matches nothing.
    location = EscapePath(RedirectToSubtree(clean) ? clean + "/" : clean);
  }
  // The query is appended unescaped, exactly as received.
  if (!r.Query().empty()) {
    location += '?';
    location += r.Query();
  }
  return {.handler = nullptr, .status = 301, .location = std::move(location)};
}

Handler& ServeMux::Route(const Request& r) {
  Handler* h = Decide(r).handler;
  return h ? *h : *this;
}

void ServeMux::ServeHTTP(ResponseWriter& w, const Request& r) {
  Decision d = Decide(r);
  if (d.handler != nullptr) {
    d.handler->ServeHTTP(w, r);
  } else if (d.status == 301) {
    Redirect(w, r, d.location);
  } else if (d.status == 400) {
    WriteError(w, "400 Bad Request", 400);
  } else {
    WriteError(w, "404 page not found", 404);
  }
}

}  // namespace sg::http
