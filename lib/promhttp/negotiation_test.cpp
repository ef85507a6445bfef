#include "promhttp/negotiation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace sg::promhttp {
namespace {

// The expected protobuf Content-Type is written with spaces. The answer uses the fixed type string
// rather than echoing the request, which has no spaces.
constexpr std::string_view kDelim =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";
// The text type without its escaping suffix; every case appends the escaping it expects.
constexpr std::string_view kText = "text/plain; version=0.0.4; charset=utf-8";

// Two traced cases. In "text/plain;version=1.0.0,<proto>;encoding=delimited;q=0.1", text/plain is
// visited first but its version does not end the walk, so the q=0.1 protobuf range is chosen. In
// "text/plain,application/json;escaping=values;q=0.5", text/plain ends the walk before the json
// range's escaping is read.
TEST(Negotiation, AcceptHeaderChoosesFormatAndEscaping) {
  // No spaces around ";", which shows that parameters are found after trimming.
  const std::string proto =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";
  struct Case {
    std::optional<std::string> accept;
    Format format;
    std::string content_type;
  } cases[] = {
      {std::nullopt, Format::kText, std::string(kText) + "; escaping=underscores"},
      {"", Format::kText, std::string(kText) + "; escaping=underscores"},
      {proto + ";encoding=delimited", Format::kProtoDelimited,
       std::string(kDelim) + "; escaping=underscores"},
      {proto + "; encoding=text", Format::kProtoText,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=text; escaping=underscores"},
      {proto + ";encoding=compact-text", Format::kProtoCompactText,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text; escaping=underscores"},
      // An unknown encoding or another proto chooses nothing.
      {proto + ";encoding=json", Format::kText, std::string(kText) + "; escaping=underscores"},
      {"application/vnd.google.protobuf;proto=other;encoding=delimited", Format::kText,
       std::string(kText) + "; escaping=underscores"},
      // OpenMetrics is never offered.
      {"application/openmetrics-text;version=1.0.0", Format::kText,
       std::string(kText) + "; escaping=underscores"},
      // Quality orders the ranges.
      {"text/plain;version=0.0.4;q=0.5," + proto + ";encoding=delimited;q=0.7",
       Format::kProtoDelimited, std::string(kDelim) + "; escaping=underscores"},
      {proto + ";encoding=delimited;q=0.2,text/plain", Format::kText,
       std::string(kText) + "; escaping=underscores"},
      // At equal quality a concrete type beats "*/*"; otherwise header order holds.
      {"*/*," + proto + ";encoding=delimited", Format::kProtoDelimited,
       std::string(kDelim) + "; escaping=underscores"},
      {"text/*," + proto + ";encoding=compact-text", Format::kProtoCompactText,
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text; escaping=underscores"},
      {"text/plain," + proto + ";encoding=delimited", Format::kText,
       std::string(kText) + "; escaping=underscores"},
      // A text version other than 0.0.4 chooses nothing.
      {"text/plain;version=1.0.0," + proto + ";encoding=delimited;q=0.1", Format::kProtoDelimited,
       std::string(kDelim) + "; escaping=underscores"},
      // The escaping parameter, also from a range that chooses no format.
      {proto + ";encoding=delimited;escaping=allow-utf-8", Format::kProtoDelimited,
       std::string(kDelim) + "; escaping=allow-utf-8"},
      {"application/openmetrics-text;escaping=dots,text/plain;q=0.5", Format::kText,
       std::string(kText) + "; escaping=dots"},
      {"text/plain;escaping=bogus", Format::kText, std::string(kText) + "; escaping=underscores"},
      // Ranges after the choosing one do not change the escaping.
      {"text/plain,application/json;escaping=values;q=0.5", Format::kText,
       std::string(kText) + "; escaping=underscores"},
  };
  for (const auto& c : cases) {
    const auto got = NegotiateFormat(c.accept);
    EXPECT_EQ(got.format, c.format) << c.accept.value_or("<none>");
    EXPECT_EQ(got.content_type, c.content_type) << c.accept.value_or("<none>");
  }
}

// Traced examples. For "*;q=0.5, zstd", identity takes "*" at 0.5, gzip ties at 0.5 and does not
// replace it, and zstd at 1 wins. For "zstd;q=0, gzip", gzip scores 1 and zstd's 0 cannot beat it.
// For "gzip;q=0, identity;q=0", the best quality is 0, so identity is returned.
TEST(Negotiation, AcceptEncodingChoosesCompression) {
  struct Case {
    std::optional<std::string_view> header;
    Encoding encoding;
  } cases[] = {
      {std::nullopt, Encoding::kIdentity},
      {"", Encoding::kIdentity},
      {"gzip", Encoding::kGzip},
      {"zstd", Encoding::kZstd},
      {"gzip, zstd", Encoding::kGzip},
      {"zstd, gzip", Encoding::kGzip},
      {"gzip;q=0.5, zstd;q=0.8", Encoding::kZstd},
      {"gzip;q=0.8, zstd;q=0.5", Encoding::kGzip},
      {"*", Encoding::kIdentity},
      {"gzip;q=0, identity;q=0", Encoding::kIdentity},
      {"gzip;q=0", Encoding::kIdentity},
      {"zstd;q=0, gzip", Encoding::kGzip},
      {"*;q=0.5, zstd", Encoding::kZstd},
      {"br, deflate", Encoding::kIdentity},
      {"gzip;q=bogus, zstd", Encoding::kZstd},
      {" gzip ; q=0.9 ,zstd;q=1", Encoding::kZstd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NegotiateEncoding(c.header), c.encoding) << c.header.value_or("<none>");
  }
}

}  // namespace
}  // namespace sg::promhttp
