#pragma once

// The HTTP exposition of a Registry: format and compression negotiation, the text format 0.0.4
// and the protocol-buffer forms.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "prom/registry.h"

namespace sg::prom {

/// Gathers `registry` and answers the request: the negotiated format and compression with
/// status 200, or status 500 with the gather's errors. A write that fails ends the response
/// short. Runs the collectors in the calling thread, so call it off the I/O threads.
void ServeMetrics(Registry& registry, const http::Request& request, http::ResponseWriter& writer);

enum class Format { kText, kProtoDelimited, kProtoText, kProtoCompactText };

struct NegotiatedFormat {
  Format format = Format::kText;
  std::string contentType;  // includes the "; escaping=" suffix
};

/// Chooses the exposition format from an "Accept" header value (absent: text).
NegotiatedFormat NegotiateFormat(std::optional<std::string_view> accept);

enum class Encoding { kIdentity, kGzip, kZstd };

/// Chooses the compression from an "Accept-Encoding" header value (absent: identity).
Encoding NegotiateEncoding(std::optional<std::string_view> acceptEncoding);

/// "identity", "gzip" or "zstd".
std::string_view EncodingName(Encoding encoding);

/// Writes `families` in `format` through `encoding` into `writer`. Returns false as soon as a
/// write fails.
bool WriteFamilies(const std::vector<Family>& families, Format format, Encoding encoding,
                   http::ResponseWriter& writer);

/// Appends one family in the text format 0.0.4.
void AppendText(std::string& out, const Family& family);

/// The body of the 500 answer for the gather's errors (at least one).
std::string ErrorBody(const std::vector<Error>& errors);

}  // namespace sg::prom
