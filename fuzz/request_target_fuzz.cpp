// Request-targets as the request line's parser lets them through (no control bytes, no
// blanks). An accepted target splits into a path that is the target's, or for the absolute form
// its tail, up to the first "?", with only well-formed escapes, and a query that is all after
// that "?"; a refused one is malformed by the documented rules. Routed through a multiplexer, a
// target is served or redirected, and the redirect's Location is itself a target that is
// accepted and served at once: no header injection, no second redirect.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "http/mux.h"
#include "http/request_target.h"
#include "testing/http_fakes.h"

namespace {

using sg::http::ParseRequestTarget;
using sg::http::RequestTarget;

class Named final : public sg::http::Handler {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  void ServeHTTP(sg::http::ResponseWriter& w, const sg::http::Request&) override { w.Write(name_); }

 private:
  std::string name_;
};

// A request as the server builds it from a parsed target.
class Request final : public sg::http::Request {
 public:
  Request(std::string_view method, std::string_view target, const RequestTarget& parts)
      : method_(method), target_(target), parts_(parts) {}
  std::string_view Method() const override { return method_; }
  std::string_view Target() const override { return target_; }
  std::string_view Path() const override { return parts_.path; }
  std::string_view Query() const override { return parts_.query; }
  std::optional<std::string_view> Header(std::string_view) const override { return std::nullopt; }

 private:
  std::string_view method_, target_;
  RequestTarget parts_;
};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool GoodEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2]))) return false;
  }
  return true;
}

bool IsScheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

// Serves `target` through `mux`; the status, and the Location of a redirect.
int Serve(sg::http::ServeMux& mux, std::string_view method, std::string_view target,
          const RequestTarget& parts, std::string* location) {
  const Request req(method, target, parts);
  sg::testutil::RecordingWriter w;
  mux.ServeHTTP(w, req);
  if (w.status == 301) *location = w.headers.at("Location");
  return w.status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sg::http::ServeMux& mux = []() -> sg::http::ServeMux& {
    auto* m = new sg::http::ServeMux();
    for (const char* pattern : {"/", "/metrics", "/tree/", "/tree/deep/"}) {
      FUZZ_CHECK(!m->Handle(pattern, std::make_unique<Named>(pattern)));
    }
    return *m;
  }();
  if (size == 0) return 0;
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "OPTIONS"};
  const std::string_view method = kMethods[data[0] % 4];
  // The request line's parser admits the bytes from 0x21 on, except DEL.
  std::string target;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] > 0x20 && data[i] != 0x7F) target += static_cast<char>(data[i]);
  }

  const std::optional<RequestTarget> parts = ParseRequestTarget(method, target);
  const size_t q = target.find('?');
  const std::string_view beforeQuery = std::string_view(target).substr(0, q);
  if (target == "*") {
    FUZZ_CHECK(parts.has_value() == (method == "OPTIONS"));
    return 0;
  }
  if (!parts) {
    // Refused: a bad escape in the path part, or neither an origin nor an absolute form.
    FUZZ_CHECK(!beforeQuery.starts_with('/') || !GoodEscapes(beforeQuery));
    const size_t colon = beforeQuery.find("://");
    if (!beforeQuery.starts_with('/') && colon != std::string_view::npos &&
        IsScheme(beforeQuery.substr(0, colon))) {
      const std::string_view rest = beforeQuery.substr(colon + 3);
      const size_t slash = rest.find('/');
      FUZZ_CHECK(slash != std::string_view::npos && !GoodEscapes(rest.substr(slash)));
    }
    return 0;
  }
  FUZZ_CHECK(parts->query == (q == std::string::npos ? std::string_view{}
                                                     : std::string_view(target).substr(q + 1)));
  FUZZ_CHECK(beforeQuery.ends_with(parts->path) && GoodEscapes(parts->path));
  if (beforeQuery.starts_with('/')) {
    FUZZ_CHECK(parts->path == beforeQuery);
  } else {
    const size_t colon = beforeQuery.find("://");
    FUZZ_CHECK(colon != std::string_view::npos && IsScheme(beforeQuery.substr(0, colon)));
    const std::string_view rest = beforeQuery.substr(colon + 3);
    const size_t slash = rest.find('/');
    FUZZ_CHECK(parts->path ==
               (slash == std::string_view::npos ? std::string_view{} : rest.substr(slash)));
  }

  std::string location;
  const int status = Serve(mux, method, target, *parts, &location);
  if (status == 200) return 0;
  FUZZ_CHECK(status == 301 && location.starts_with('/'));
  for (char c : location) {
    FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
  }
  const auto again = ParseRequestTarget(method, location);
  std::string second;
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(Serve(mux, method, location, *again, &second) == 200);
  return 0;
}
