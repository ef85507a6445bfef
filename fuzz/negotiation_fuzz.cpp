// Accept and Accept-Encoding (the input's text before and after its first line feed): the chosen
// format is one of those offered, with its own content type and an escaping the client asked
// for; a range of the delimited form put first always wins. The chosen compression is one of
// those offered, named by the header (or "*"), and does not depend on the order of the header's
// entries.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "promhttp/negotiation.h"

namespace {

using sg::prom::Encoding;
using sg::prom::Format;

constexpr std::string_view kProtoBase =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";

std::string_view TypeOf(Format f) {
  switch (f) {
    case Format::kText:
      return "text/plain; version=0.0.4; charset=utf-8";
    case Format::kProtoDelimited:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=delimited";
    case Format::kProtoText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=text";
    case Format::kProtoCompactText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=compact-text";
  }
  std::abort();
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

void CheckFormat(std::string_view accept) {
  const auto got = sg::promhttp::NegotiateFormat(accept);
  const std::string_view type = TypeOf(got.format);
  const std::string_view ct = got.content_type;
  FUZZ_CHECK(ct.starts_with(type) && ct.substr(type.size(), 11) == "; escaping=");
  const std::string_view escaping = ct.substr(type.size() + 11);
  FUZZ_CHECK(escaping == "underscores" || escaping == "allow-utf-8" || escaping == "dots" ||
             escaping == "values");
  // (Blanks may stand around a parameter's "=".)
  FUZZ_CHECK(escaping == "underscores" ||
             (Contains(accept, "escaping") && Contains(accept, escaping)));
  FUZZ_CHECK(got.format == Format::kText ||
             (Contains(accept, "vnd.google.protobuf") && Contains(accept, "proto") &&
              Contains(accept, "io.prometheus.client.MetricFamily") &&
              Contains(accept, "encoding")));

  // No range can be preferred to a concrete one of full quality that comes first.
  const std::string first =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
      "encoding=delimited," +
      std::string(accept);
  const auto won = sg::promhttp::NegotiateFormat(first);
  FUZZ_CHECK(won.format == Format::kProtoDelimited);
  FUZZ_CHECK(won.content_type == std::string(kProtoBase) + "delimited; escaping=underscores");
}

void CheckEncoding(std::string_view header) {
  const Encoding got = sg::promhttp::NegotiateEncoding(header);
  switch (got) {
    case Encoding::kIdentity:
      break;
    case Encoding::kGzip:
      FUZZ_CHECK(Contains(header, "gzip") || Contains(header, "*"));
      break;
    case Encoding::kZstd:
      FUZZ_CHECK(Contains(header, "zstd") || Contains(header, "*"));
      break;
    default:
      FUZZ_CHECK(!"an encoding that is not offered");
  }
  // The entries in the opposite order.
  std::vector<std::string_view> parts;
  for (std::string_view rest = header;;) {
    const size_t comma = rest.find(',');
    parts.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::string reversed;
  for (size_t i = parts.size(); i-- > 0;) {
    reversed += parts[i];
    if (i > 0) reversed += ',';
  }
  FUZZ_CHECK(sg::promhttp::NegotiateEncoding(reversed) == got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool absent = [] {
    // An absent header and an empty one choose the same.
    FUZZ_CHECK(sg::promhttp::NegotiateFormat(std::nullopt).content_type ==
               sg::promhttp::NegotiateFormat("").content_type);
    FUZZ_CHECK(sg::promhttp::NegotiateEncoding(std::nullopt) == Encoding::kIdentity);
    FUZZ_CHECK(sg::promhttp::NegotiateEncoding("") == Encoding::kIdentity);
    return true;
  }();
  (void)absent;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lf = input.find('\n');
  CheckFormat(input.substr(0, lf));
  CheckEncoding(lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1));
  return 0;
}
