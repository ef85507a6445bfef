/*
 * Serves the metrics endpoint. It gathers the registry and answers 500 with every gather error if
 * there is any. Otherwise it negotiates format and encoding from the request headers, sets the
 * headers, and streams the families through BodySink, which passes each chunk to the response
 * writer.
 */
#include "promhttp/handler.h"

#include <fmt/format.h>

#include "http/response_writer.h"
#include "prom/byte_sink.h"
#include "prom/exposition.h"
#include "promhttp/negotiation.h"

namespace sg::promhttp {

namespace {

// The response body as the exposition's byte sink.
class BodySink final : public prom::ByteSink {
 public:
  explicit BodySink(http::ResponseWriter& writer) : writer_(writer) {}
  bool Write(std::string_view bytes) override { return writer_.Write(bytes); }

 private:
  http::ResponseWriter& writer_;
};

}  // namespace

std::string ErrorMessage(const std::vector<Error>& errors) {
  std::string body = "An error has occurred while serving metrics:\n\n";
  // One error is written bare. Several get a count line and a bullet each: two errors give "2
  // error(s) occurred:" followed by two "* " lines.
  if (errors.size() == 1) {
    body += errors.front().message();
  } else {
    body += fmt::format("{} error(s) occurred:", errors.size());
    for (const auto& e : errors) {
      body += "\n* ";
      body += e.message();
    }
  }
  return body;
}

void ServeMetrics(prom::Registry& registry, const http::Request& request,
                  http::ResponseWriter& writer) {
  const prom::Gathered gathered = registry.Gather();
  // Any error, even one dropped sample, fails the whole answer, and no metrics are sent.
  if (!gathered.errors.empty()) {
    http::WriteError(writer, ErrorMessage(gathered.errors), 500);
    return;
  }
  const NegotiatedFormat format = NegotiateFormat(request.Header("Accept"));
  // Headers are set before WriteFamilies makes its first body write.
  writer.SetHeader("Content-Type", format.content_type);
  const prom::Encoding encoding = NegotiateEncoding(request.Header("Accept-Encoding"));
  if (encoding != prom::Encoding::kIdentity) {
    writer.SetHeader("Content-Encoding", prom::EncodingName(encoding));
  }
  // A failed write means the client is gone; the response simply ends short.
  BodySink body(writer);
  prom::WriteFamilies(gathered.families, format.format, encoding, body);
}

}  // namespace sg::promhttp
