// A minimal HTTP/1.1 client for the scrape benchmark: GETs one path N times on one kept-alive
// connection and prints the median wall time of one request in microseconds, the body size of
// the last answer and whether every body held `needle`. Its own cost per request is a few
// system calls, so that what it measures is the server. With an encoding it asks for it in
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/decompress.h"

namespace {

// Reads one response with a Content-Length body into `body` and its Content-Encoding into
// `encoding` ("identity" when absent); returns the status, or -1.
int ReadResponse(int fd, std::string& buf, std::string& body, std::string& encoding) {
  size_t headEnd;
  while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return -1;
    buf.append(chunk, static_cast<size_t>(n));
  }
  std::string_view head(buf.data(), headEnd);
  int status = std::atoi(head.substr(head.find(' ') + 1).data());
  size_t length = 0;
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
  const size_t total = headEnd + 4 + length;
  buf.reserve(total);
  while (buf.size() < total) {
    // Read straight into the buffer's spare room: no copy of a large body.
    const size_t have = buf.size();
    buf.resize(std::max(total, have + 65536));
    ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    buf.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0) return -1;
  }
  body.assign(buf, headEnd + 4, length);
  buf.erase(0, total);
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
  std::string buf, body, encoding, decoded;
  bool found = true;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      std::perror("write");
      return 1;
    }
    int status = ReadResponse(fd, buf, body, encoding);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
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
