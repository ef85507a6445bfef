// The least a scrape over HTTP can cost: for each request on a kept-alive loopback connection,
// the bare floor's spawn of the tool (posix_spawn, its output read to the end, waitpid), then an
// answer whose body is a prepared file, sent with one blocking writev. No parsing, no gather, no
// encoding: what the exporter costs above this is its own work; what this costs above the bare
// floor is the transfer of the answer, which no exporter can avoid.
//
// Prints the port it listens on (127.0.0.1), then serves one connection after another until it
// is killed. The tool gets `args` (`-p` when none are given), and its file name as argv[0].
//
//   scrape_transfer_floor <body file> <program> [args...]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bare_spawn.h"

namespace {

bool WriteAll(int fd, iovec* iov, int count) {
  while (count > 0) {
    ssize_t n = ::writev(fd, iov, count);
    if (n < 0) return false;
    while (count > 0 && static_cast<size_t>(n) >= iov->iov_len) {
      n -= static_cast<ssize_t>(iov->iov_len);
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + n;
      iov->iov_len -= static_cast<size_t>(n);
    }
  }
  return true;
}

// Answers the requests of one connection until the client closes it.
void Serve(int fd, const std::string& body, const char* program, std::vector<char*>& args) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  std::string in;
  char chunk[4096];
  for (;;) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      in.append(chunk, static_cast<size_t>(n));
    }
    in.erase(0, end + 4);
    if (sg::bench::BareSpawn(program, args.data()) < 0) {
      std::fprintf(stderr, "the tool failed\n");
      return;
    }
    iovec iov[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()}};
    if (!WriteAll(fd, iov, 2)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <body file> <program> [args...]\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  char flag[] = "-p";
  const char* slash = std::strrchr(argv[2], '/');
  std::vector<char*> args{const_cast<char*>(slash ? slash + 1 : argv[2])};
  if (argc == 3) args.push_back(flag);
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Serve(fd, body, argv[2], args);
    ::close(fd);
  }
}
