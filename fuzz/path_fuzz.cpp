// Path cleaning: the clean form starts with "/", is its own clean form, holds no empty, "." or
// ".." element, keeps a trailing "/" exactly when the path had one, and does not depend on a
// leading "/". The multiplexer agrees: with "/" registered, a path is answered by a handler
// exactly when it is clean, and is otherwise redirected to its clean form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "http/clean_path.h"
#include "http/mux.h"
#include "testing/http_fakes.h"

namespace {

class Named final : public sg::http::Handler {
 public:
  void ServeHTTP(sg::http::ResponseWriter& w, const sg::http::Request&) override {
    w.Write("root");
  }
};

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes a percent-escaped text stands for; empty, as no clean path is, for a broken escape.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || Hex(s[i + 1]) < 0 || Hex(s[i + 2]) < 0) return {};
    out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
    i += 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Named& root = *new Named();
  static sg::http::ServeMux& mux = []() -> sg::http::ServeMux& {
    auto* m = new sg::http::ServeMux();
    FUZZ_CHECK(!m->Handle("/", root));
    return *m;
  }();

  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string clean = sg::http::CleanPath(path);
  FUZZ_CHECK(clean.starts_with('/'));
  FUZZ_CHECK(sg::http::CleanPath(clean) == clean);
  FUZZ_CHECK(sg::http::CleanPath("/" + std::string(path)) == clean);
  for (size_t i = 0; i < clean.size(); ++i) {
    if (clean[i] != '/') continue;
    const std::string_view elem =
        std::string_view(clean).substr(i + 1, clean.find('/', i + 1) - i - 1);
    const bool last = clean.find('/', i + 1) == std::string::npos;
    FUZZ_CHECK((!elem.empty() || last) && elem != "." && elem != "..");
  }
  FUZZ_CHECK(clean.ends_with('/') == (clean == "/" || path.ends_with('/')));

  // The multiplexer decodes escapes first; here the path is taken as it is.
  if (path.find('%') != std::string_view::npos || path.find('?') != std::string_view::npos) {
    return 0;
  }
  const sg::testutil::FakeRequest req("GET", std::string(path));
  const bool routed = &mux.Route(req) != &mux;
  FUZZ_CHECK(routed == (clean == path));
  sg::testutil::RecordingWriter w;
  mux.ServeHTTP(w, req);
  if (routed) {
    FUZZ_CHECK(w.status == 200 && w.body == "root");
  } else {
    FUZZ_CHECK(w.status == 301 && Unescape(w.headers.at("Location")) == clean);
  }
  return 0;
}
