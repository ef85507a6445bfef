#pragma once

// Internal to lib/http: the response as the session holds it until it goes out in one write.

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "http/response_writer.h"

namespace sg::http {

/// The response of one request, sent in one write once the handler returns; nothing reaches the
/// client before then. One per connection, reused: header slots and buffers keep their capacity,
/// so a handler that writes static bytes costs no allocation once the connection is warm.
/// Thread safety: used by one request at a time; not shared.
class BufferedResponse final : public ResponseWriter {
 public:
  /// Forgets the status, the headers and the body: ready for the next request, or for another
  /// answer to the same one.
  void Reset() {
    used_ = 0;
    status_ = 0;
    body_.clear();
    pieces_.clear();
  }

  /// The status written so far; 0 while nothing was.
  int Status() const { return status_; }

  void SetHeader(std::string_view name, std::string_view value) override {
    if (status_ != 0) return;
    for (size_t i = 0; i < used_; ++i) {
      if (EqualsIgnoreCase(headers_[i].first, name)) {
        headers_[i].second.assign(value);
        return;
      }
    }
    if (used_ == headers_.size()) headers_.emplace_back();
    headers_[used_].first.assign(name);
    headers_[used_].second.assign(value);
    ++used_;
  }

  void RemoveHeader(std::string_view name) override {
    if (status_ != 0) return;
    for (size_t i = 0; i < used_; ++i) {
      if (EqualsIgnoreCase(headers_[i].first, name)) {
        std::swap(headers_[i], headers_[used_ - 1]);
        --used_;
        return;
      }
    }
  }

  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status < 100 || status > 999 ? 500 : status;
  }

  bool Write(std::string_view bytes) override {
    WriteHeader(200);
    if (bytes.empty()) return true;
    pieces_.push_back({nullptr, body_.size(), bytes.size()});
    body_.append(bytes);
    return true;
  }

  bool WriteStatic(std::string_view bytes) override {
    WriteHeader(200);
    if (!bytes.empty()) pieces_.push_back({bytes.data(), 0, bytes.size()});
    return true;
  }

  /// Headers that every answer carries unless the handler set them itself; borrowed, and kept
  /// across Reset. Null: none.
  void SetDefaultHeaders(const std::vector<std::pair<std::string, std::string>>* headers) {
    defaults_ = headers;
  }

  /// Serialises the head and gathers the buffers to send: no body for `head` (an answer to HEAD)
  /// nor for a status without one; "Connection: close" for `close`, "Connection: keep-alive" for
  /// `http10_keep_alive`. Valid until the next Reset.
  const std::vector<boost::asio::const_buffer>& Finish(bool head, bool close,
                                                       bool http10_keep_alive);

 private:
  bool HasHeader(std::string_view name) const {
    for (size_t i = 0; i < used_; ++i) {
      if (EqualsIgnoreCase(headers_[i].first, name)) return true;
    }
    return false;
  }

  struct Piece {
    const char* data;  // static bytes, or nullptr for a range of body_
    size_t offset;
    size_t len;
  };
  std::vector<std::pair<std::string, std::string>> headers_;
  size_t used_ = 0;
  const std::vector<std::pair<std::string, std::string>>* defaults_ = nullptr;
  int status_ = 0;
  std::string body_;
  std::vector<Piece> pieces_;
  std::string out_;
  std::vector<boost::asio::const_buffer> buffers_;
};

}  // namespace sg::http
