#pragma once

// The forms a scrape can ask for: the exposition formats and the compressions.

#include <string_view>

namespace sg::prom {

/// The exposition formats: the text format 0.0.4 and the three protocol-buffer forms.
enum class Format { kText, kProtoDelimited, kProtoText, kProtoCompactText };

/// The compressions of a response body.
enum class Encoding { kIdentity, kGzip, kZstd };

/// "identity", "gzip" or "zstd": the name in Accept-Encoding and Content-Encoding.
constexpr std::string_view EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kGzip:
      return "gzip";
    case Encoding::kZstd:
      return "zstd";
    case Encoding::kIdentity:
      break;
  }
  return "identity";
}

}  // namespace sg::prom
