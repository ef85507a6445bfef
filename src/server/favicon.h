#pragma once

// The icon served at "/favicon.ico": one 32x32 32-bit image in the ICO format, built at
// compile time.

#include <cstddef>
#include <memory>
#include <string_view>

#include "http/handler.h"

namespace sg::server {

/// Size in bytes of the embedded icon.
inline constexpr std::size_t kFaviconSize = 4286;

/// The embedded icon's bytes (static storage).
std::string_view FaviconBytes();

/// Serves the embedded icon for any method and path.
/// Thread safety: reads immutable bytes only; ServeHTTP may run on any number of threads.
class favicon : public http::Handler {
 public:
  favicon() : body_(FaviconBytes()) {}
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  std::string_view body() const { return body_; }

 private:
  const std::string_view body_;
};

std::unique_ptr<favicon> NewFavicon();

}  // namespace sg::server
