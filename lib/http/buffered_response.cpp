/*
 * Serialises a BufferedResponse into an HTTP/1.1 status line and header block. It then gathers
 * that block with the body pieces into buffers for one gather write. Finish sums the piece lengths
 * and copies the handler's headers except the framing ones. It then adds the defaults the handler
 * did not set, the per-thread cached Date line, and Content-Length and Connection as its arguments
 * ask. The buffers it returns point into out_, body_ and static bytes.
 */
#include "http/buffered_response.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "http/status_text.h"

namespace sg::http {
namespace {

// "Date: <IMF-fixdate>\r\n", refreshed at most once a second per thread.
std::string_view DateLine() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Each thread keeps its own copy of the cache, so threads never share buf. The returned view
  // changes when that thread next calls in a later second.
  thread_local time_t last = -1;
  thread_local char buf[64];
  thread_local size_t len = 0;
  time_t now = ::time(nullptr);
  if (now != last) {
    struct tm tm;
    ::gmtime_r(&now, &tm);
    int n = std::snprintf(buf, sizeof buf, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n",
                          kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                          tm.tm_hour, tm.tm_min, tm.tm_sec);
    // snprintf returns a negative value on failure; that yields an empty line instead of a bogus
    // length.
    len = n > 0 ? static_cast<size_t>(n) : 0;
    last = now;
  }
  return {buf, len};
}

}  // namespace

const std::vector<boost::asio::const_buffer>& BufferedResponse::Finish(bool head, bool close,
                                                                       bool http10_keep_alive) {
  // A handler that wrote nothing answers 200. The call has no effect once a status is set.
  WriteHeader(200);
  size_t length = 0;
  for (const auto& p : pieces_) length += p.len;
  // Statuses 1xx, 204 and 304 get no Content-Length and no body; for example, 204 makes
  // body_allowed false.
  const bool body_allowed = status_ >= 200 && status_ != 204 && status_ != 304;
  out_.clear();
  out_ += "HTTP/1.1 ";
  char num[24];
  auto r = std::to_chars(num, num + sizeof num, status_);
  out_.append(num, r.ptr);
  out_ += ' ';
  out_ += StatusText(status_);
  out_ += "\r\n";
  if (body_allowed && length > 0 && !HasHeader("Content-Type")) {
    out_ += "Content-Type: text/plain; charset=utf-8\r\n";
  }
  for (size_t i = 0; i < used_; ++i) {
    const auto& [name, value] = headers_[i];
    // The framing is ours to set.
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Connection") ||
        EqualsIgnoreCase(name, "Transfer-Encoding")) {
      continue;
    }
    out_ += name;
    out_ += ": ";
    out_ += value;
    out_ += "\r\n";
  }
  if (defaults_ != nullptr) {
    for (const auto& [name, value] : *defaults_) {
      // A header the handler set, matched ignoring case, wins over a default of the same name.
      if (HasHeader(name)) continue;
      out_ += name;
      out_ += ": ";
      out_ += value;
      out_ += "\r\n";
    }
  }
  out_ += DateLine();
  if (body_allowed) {
    out_ += "Content-Length: ";
    r = std::to_chars(num, num + sizeof num, length);
    out_.append(num, r.ptr);
    out_ += "\r\n";
  }
  if (close) {
    out_ += "Connection: close\r\n";
  } else if (http10_keep_alive) {
    out_ += "Connection: keep-alive\r\n";
  }
  out_ += "\r\n";
  buffers_.clear();
  buffers_.push_back(boost::asio::buffer(out_));
  // A HEAD answer still states the GET length in Content-Length but sends no body buffers.
  if (body_allowed && !head) {
    for (const auto& p : pieces_) {
      // A body piece is kept as an offset because body_ may reallocate as later Writes append,
      // which would leave a pointer dangling.
      buffers_.push_back(boost::asio::buffer(p.data ? p.data : body_.data() + p.offset, p.len));
    }
  }
  return buffers_;
}

}  // namespace sg::http
