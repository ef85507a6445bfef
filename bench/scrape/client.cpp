// A minimal HTTP/1.1 client for the scrape benchmark: GETs one path N times on one kept-alive
// connection and prints the median wall time of one request in microseconds, the body size of
// the last answer and whether every body held `needle`. Its own cost per request is a few
// system calls and the scan of the header, so that what it measures is the server: the body is
// copied out, decoded and searched after the clock stops. With an encoding it asks for it in
// Accept-Encoding, insists on it in Content-Encoding and decodes each body outside the timed
// span before looking for the needle.
//
//   scrape_client <port> <path> <runs> <needle> [identity|gzip|zstd]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/decompress.h"

namespace {

// Received bytes, read straight into spare room that is never zero-filled: a growing
// std::string would clear the room of a 500 kB body before each read, at a cost of its own that
// the server did not cause.
class Inbox {
 public:
  /// Reads once from `fd` into the spare room, making at least `want` bytes of room; returns
  /// what read returned.
  ssize_t ReadMore(int fd, size_t want) {
    if (capacity_ - size_ < want) {
      const size_t capacity = std::max(2 * capacity_, size_ + want);
      std::unique_ptr<char[]> grown(new char[capacity]);
      std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    const ssize_t n = ::read(fd, data_.get() + size_, capacity_ - size_);
    if (n > 0) size_ += static_cast<size_t>(n);
    return n;
  }
  std::string_view View() const { return {data_.get(), size_}; }
  /// Forgets the first `n` bytes.
  void Consume(size_t n) {
    std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Reads one response with a Content-Length body: its body is the `length` bytes of `in` after
// `*head_size` bytes of header, and its Content-Encoding goes to `encoding` ("identity" when
// absent). Returns the status, or -1. The caller consumes the response from `in`.
int ReadResponse(int fd, Inbox& in, size_t& head_size, size_t& length, std::string& encoding) {
  size_t headEnd;
  while ((headEnd = in.View().find("\r\n\r\n")) == std::string_view::npos) {
    if (in.ReadMore(fd, 65536) <= 0) return -1;
  }
  std::string_view head = in.View().substr(0, headEnd);
  int status = std::atoi(head.substr(head.find(' ') + 1).data());
  length = 0;
  encoding = "identity";
  for (size_t pos = 0; pos < head.size();) {
    size_t eol = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, eol - pos);
    if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
      length = std::strtoull(line.data() + 15, nullptr, 10);
    }
    if (line.size() > 17 && strncasecmp(line.data(), "content-encoding:", 17) == 0) {
      std::string_view value = line.substr(17);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      encoding = std::string(value);
    }
    if (eol == std::string_view::npos) break;
    pos = eol + 2;
  }
  head_size = headEnd + 4;
  const size_t total = head_size + length;
  while (in.View().size() < total) {
    if (in.ReadMore(fd, std::max<size_t>(total - in.View().size(), 65536)) <= 0) return -1;
  }
  return status;
}

// The decoded body, or nothing when it is not a valid stream of `encoding`.
bool Decode(const std::string& encoding, const std::string& body, std::string& out) {
  std::optional<std::string> decoded;
  if (encoding == "identity") decoded = body;
  if (encoding == "gzip") decoded = sg::testutil::Gunzip(body);
  if (encoding == "zstd") decoded = sg::testutil::Unzstd(body);
  if (!decoded) return false;
  out = std::move(*decoded);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s <port> <path> <runs> <needle> [identity|gzip|zstd]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[3]);
  const std::string want = argc == 6 ? argv[5] : "identity";
  const std::string request = std::string("GET ") + argv[2] +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: " + want +
                              "\r\n\r\n";
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> micros;
  Inbox in;
  std::string body, encoding, decoded;
  bool found = true;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      std::perror("write");
      return 1;
    }
    size_t head_size = 0, length = 0;
    int status = ReadResponse(fd, in, head_size, length, encoding);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (status >= 0) {
      body.assign(in.View().substr(head_size, length));
      in.Consume(head_size + length);
    }
    if (status != 200) {
      std::fprintf(stderr, "bad answer: status %d\n", status);
      return 1;
    }
    if (encoding != want || !Decode(encoding, body, decoded)) {
      std::fprintf(stderr, "bad answer: content encoding %s, asked for %s\n", encoding.c_str(),
                   want.c_str());
      return 1;
    }
    found = found && decoded.find(argv[4]) != std::string::npos;
  }
  ::close(fd);
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  std::printf("%.1f %zu %d\n", micros[micros.size() / 2], decoded.size(), found ? 1 : 0);
  return 0;
}
