#pragma once

// Fakes of the HTTP interfaces for handler tests: a request built from a method, a target and
// headers, and a writer that records what a handler answered.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "http/handler.h"

namespace sg::testutil {

class FakeRequest final : public http::Request {
 public:
  explicit FakeRequest(std::string method = "GET", std::string target = "/metrics",
                       std::map<std::string, std::string> headers = {})
      : method_(std::move(method)), target_(std::move(target)) {
    const size_t q = target_.find('?');
    path_ = target_.substr(0, q);
    if (q != std::string::npos) query_ = target_.substr(q + 1);
    for (auto& [name, value] : headers) headers_.emplace(Lower(name), std::move(value));
  }

  std::string_view Method() const override { return method_; }
  std::string_view Target() const override { return target_; }
  std::string_view Path() const override { return path_; }
  std::string_view Query() const override { return query_; }
  std::optional<std::string_view> Header(std::string_view name) const override {
    const auto it = headers_.find(Lower(name));
    if (it == headers_.end()) return std::nullopt;
    return it->second;
  }

 private:
  static std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ToLower(c);
    return out;
  }

  std::string method_, target_, path_, query_;
  std::map<std::string, std::string> headers_;
};

/// Records status, headers and body. `fail_after` makes writes fail once the body holds that
/// many bytes, as when the client goes away.
class RecordingWriter final : public http::ResponseWriter {
 public:
  void SetHeader(std::string_view name, std::string_view value) override {
    if (status == 0) headers[std::string(name)] = value;
  }
  void RemoveHeader(std::string_view name) override {
    if (status == 0) headers.erase(std::string(name));
  }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  bool Write(std::string_view bytes) override {
    WriteHeader(200);
    if (fail_after && body.size() + bytes.size() > *fail_after) {
      body.append(bytes.substr(0, *fail_after - body.size()));
      return false;
    }
    body += bytes;
    return true;
  }
  bool WriteStatic(std::string_view bytes) override {
    static_data = bytes.data();
    return Write(bytes);
  }

  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  const char* static_data = nullptr;
  std::optional<size_t> fail_after;
};

}  // namespace sg::testutil
