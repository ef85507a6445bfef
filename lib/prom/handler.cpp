/*
 * Answers one metrics scrape: it gathers the registry and, if any error came back, answers 500
 * with a plain-text list of the errors. Otherwise it picks the exposition format from Accept and
 * the compression from Accept-Encoding, then streams the families. Every header is set before the
 * body is written.
 */
#include "prom/handler.h"

#include <fmt/format.h>

#include "prom/exposition.h"
#include "prom/negotiation.h"

namespace sg::prom {

std::string ErrorBody(const std::vector<Error>& errors) {
  std::string body = "An error has occurred while serving metrics:\n\n";
  // A lone error is shown bare. Two errors "a" and "b" give "2 error(s) occurred:\n* a\n* b"
  // before the final line end.
  if (errors.size() == 1) {
    body += errors.front().message();
  } else {
    body += fmt::format("{} error(s) occurred:", errors.size());
    for (const auto& e : errors) {
      body += "\n* ";
      body += e.message();
    }
  }
  body += '\n';
  return body;
}

void ServeMetrics(Registry& registry, const http::Request& request, http::ResponseWriter& writer) {
  const Gathered gathered = registry.Gather();
  if (!gathered.errors.empty()) {
    // The error body is written uncompressed, so an encoding header left on the writer would
    // mislabel it.
    writer.RemoveHeader("Content-Encoding");
    writer.SetHeader("Content-Type", "text/plain; charset=utf-8");
    writer.SetHeader("X-Content-Type-Options", "nosniff");
    writer.WriteHeader(500);
    writer.Write(ErrorBody(gathered.errors));
    return;
  }
  const NegotiatedFormat format = NegotiateFormat(request.Header("Accept"));
  writer.SetHeader("Content-Type", format.content_type);
  const Encoding encoding = NegotiateEncoding(request.Header("Accept-Encoding"));
  if (encoding != Encoding::kIdentity) writer.SetHeader("Content-Encoding", EncodingName(encoding));
  // A failed write means the client is gone; the response simply ends short.
  WriteFamilies(gathered.families, format.format, encoding, writer);
}

}  // namespace sg::prom
