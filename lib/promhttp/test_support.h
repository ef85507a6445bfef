#pragma once

// Helpers shared by the metrics endpoint's tests: a response writer that records and can fail,
// and the endpoint's answer to one request.

#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "http/handler.h"
#include "prom/registry.h"
#include "promhttp/handler.h"
#include "testing/http_fakes.h"

namespace sg::testutil {

/// Records what a handler writes; fails every write after the first `fail_after` ones.
class FakeWriter : public http::ResponseWriter {
 public:
  std::map<std::string, std::string> headers;
  int status = 0;
  std::string body;
  int writes = 0;
  int fail_after = std::numeric_limits<int>::max();

  void SetHeader(std::string_view name, std::string_view value) override {
    headers[std::string(name)] = std::string(value);
  }
  void RemoveHeader(std::string_view name) override { headers.erase(std::string(name)); }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  bool Write(std::string_view bytes) override {
    if (writes++ >= fail_after) return false;
    if (status == 0) status = 200;
    body.append(bytes);
    return true;
  }
};

/// The answer of ServeMetrics to a GET of /metrics with `headers`.
inline FakeWriter Serve(prom::Registry& reg, std::map<std::string, std::string> headers) {
  const FakeRequest req("GET", "/metrics", std::move(headers));
  FakeWriter w;
  promhttp::ServeMetrics(reg, req, w);
  return w;
}

}  // namespace sg::testutil
