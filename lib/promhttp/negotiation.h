#pragma once

// The choice of exposition format and compression from a scrape's Accept and Accept-Encoding
// headers.

#include <optional>
#include <string>
#include <string_view>

#include "prom/format.h"

namespace sg::promhttp {

using prom::Encoding;
using prom::Format;

/// The chosen format and the Content-Type that announces it.
struct NegotiatedFormat {
  Format format = Format::kText;
  std::string content_type;  // includes the "; escaping=" suffix
};

/// Chooses the exposition format from an "Accept" header value (absent: text).
NegotiatedFormat NegotiateFormat(std::optional<std::string_view> accept);

/// Chooses the compression from an "Accept-Encoding" header value (absent: identity).
Encoding NegotiateEncoding(std::optional<std::string_view> accept_encoding);

}  // namespace sg::promhttp
