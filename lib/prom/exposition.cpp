#include "prom/exposition.h"

namespace sg::prom {

NegotiatedFormat NegotiateFormat(std::optional<std::string_view>) {
  return {Format::kText, "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"};
}

Encoding NegotiateEncoding(std::optional<std::string_view>) { return Encoding::kIdentity; }

std::string_view EncodingName(Encoding encoding) {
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

void AppendText(std::string& out, const Family& family) {
  out += "# HELP " + family.name() + " " + family.help() + "\n";
  out += "# TYPE " + family.name() + " gauge\n";
  for (const auto& m : family.metrics) {
    out += family.name();
    AppendFloat(out, m.value());
    out += "\n";
  }
}

bool WriteFamilies(const std::vector<Family>& families, Format, Encoding,
                   http::ResponseWriter& writer) {
  std::string out;
  for (const auto& f : families) AppendText(out, f);
  return writer.Write(out);
}

std::string ErrorBody(const std::vector<Error>& errors) {
  std::string body = "An error has occurred while serving metrics:\n\n";
  body += errors.front().message();
  body += "\n";
  return body;
}

void ServeMetrics(Registry& registry, const http::Request& request, http::ResponseWriter& writer) {
  Gathered g = registry.Gather();
  if (!g.errors.empty()) {
    writer.RemoveHeader("Content-Encoding");
    writer.SetHeader("Content-Type", "text/plain; charset=utf-8");
    writer.SetHeader("X-Content-Type-Options", "nosniff");
    writer.WriteHeader(500);
    writer.Write(ErrorBody(g.errors));
    return;
  }
  auto format = NegotiateFormat(request.Header("Accept"));
  writer.SetHeader("Content-Type", format.contentType);
  WriteFamilies(g.families, format.format, Encoding::kIdentity, writer);
}

}  // namespace sg::prom
