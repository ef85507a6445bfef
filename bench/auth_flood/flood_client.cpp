// The load of the password-flood benchmark, compiled so that generating it costs the exporter's
// two cores as little as possible, and timed with a monotonic clock so that what is measured is
// the exporter, not an interpreter's scheduling.
//
//   auth_flood_client flood PORT AUTHORIZATION CONNECTIONS REQUESTS
//     Sends REQUESTS `GET /metrics` carrying AUTHORIZATION over CONNECTIONS kept-alive
//     connections at once (one request at a time on each, one epoll loop); a connection the
//     exporter closes is opened again while requests are left. Prints one line
//     "status <code> <count>" per status seen, "dropped <count>" for requests that got no answer,
//     "connect_failed <count>", and "seconds <duration>".
//
//   auth_flood_client scrape PORT AUTHORIZATION PERIOD_MS COUNT
//     Scrapes /metrics on one kept-alive connection every PERIOD_MS (from the start of one scrape
//     to the start of the next), COUNT times, or until standard input ends when COUNT is 0.
//     Prints "ok <microseconds> <start>" (the start on the monotonic clock, in microseconds, to
//     find the scrape in a trace) for a 200 whose body says "ntp_scrape_success 1", else
//     "fail <what>".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port, bool nonblocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string Request(std::string_view authorization) {
  return "GET /metrics HTTP/1.1\r\nHost: t\r\nAuthorization: " + std::string(authorization) +
         "\r\n\r\n";
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Answer {
  int status = 0;
  bool close = false;
  std::string body;
  size_t consumed = 0;  // bytes of the buffer the answer took
};

// The first whole answer at the start of `in`, if it arrived: Content-Length or chunked bodies.
std::optional<Answer> ParseAnswer(std::string_view in) {
  const size_t head_end = in.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return std::nullopt;
  Answer a;
  std::string_view head = in.substr(0, head_end);
  const size_t sp = head.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::from_chars(head.data() + sp + 1, head.data() + head.size(), a.status);
  size_t length = 0;
  bool chunked = false;
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    const size_t next = head.find("\r\n", pos + 2);
    std::string_view line =
        head.substr(pos + 2, next == std::string_view::npos ? head.npos : next - pos - 2);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = Trim(line.substr(0, colon));
      const std::string_view value = Trim(line.substr(colon + 1));
      if (EqualsNoCase(name, "content-length")) {
        std::from_chars(value.data(), value.data() + value.size(), length);
      } else if (EqualsNoCase(name, "transfer-encoding")) {
        chunked = EqualsNoCase(value, "chunked");
      } else if (EqualsNoCase(name, "connection")) {
        a.close = EqualsNoCase(value, "close");
      }
    }
    pos = next;
  }
  size_t at = head_end + 4;
  if (!chunked) {
    if (in.size() < at + length) return std::nullopt;
    a.body.assign(in.substr(at, length));
    a.consumed = at + length;
    return a;
  }
  for (;;) {
    const size_t eol = in.find("\r\n", at);
    if (eol == std::string_view::npos) return std::nullopt;
    size_t size = 0;
    std::from_chars(in.data() + at, in.data() + eol, size, 16);
    at = eol + 2;
    if (size == 0) {
      const size_t end = in.find("\r\n", at);  // no trailer fields expected
      if (end == std::string_view::npos) return std::nullopt;
      a.consumed = end + 2;
      return a;
    }
    if (in.size() < at + size + 2) return std::nullopt;
    a.body.append(in.substr(at, size));
    at += size + 2;
  }
}

// ---- flood ----

struct Conn {
  int fd = -1;
  std::string out;       // unsent part of the request
  std::string in;        // answer bytes so far
  bool waiting = false;  // a request was sent and its answer has not come
};

int Flood(int port, const std::string& authorization, int connections, long requests) {
  const std::string request = Request(authorization);
  const int ep = ::epoll_create1(0);
  std::vector<Conn> conns(connections);
  long left = requests;
  long dropped = 0, connect_failed = 0;
  std::map<int, long> statuses;
  int open = 0;

  auto send_next = [&](size_t i) {
    Conn& c = conns[i];
    --left;
    c.out = request;
    c.waiting = true;
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
  };
  auto open_conn = [&](size_t i) {
    while (left > 0) {
      const int fd = Connect(port, true);
      if (fd < 0) {
        ++connect_failed;
        ::usleep(10'000);
        continue;
      }
      conns[i] = Conn{fd, {}, {}, false};
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
      ++open;
      send_next(i);
      return;
    }
  };
  auto close_conn = [&](size_t i) {
    Conn& c = conns[i];
    if (c.waiting) ++dropped;
    ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    --open;
    open_conn(i);
  };

  const auto started = Clock::now();
  for (size_t i = 0; i < conns.size(); ++i) open_conn(i);
  std::vector<epoll_event> events(connections);
  char buf[16384];
  while (open > 0) {
    const int n = ::epoll_wait(ep, events.data(), connections, -1);
    if (n < 0 && errno == EINTR) continue;
    for (int e = 0; e < n; ++e) {
      const size_t i = events[e].data.u64;
      Conn& c = conns[i];
      if (c.fd < 0) continue;
      if (!c.out.empty() && (events[e].events & EPOLLOUT)) {
        const ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (w < 0 && errno != EAGAIN) {
          close_conn(i);
          continue;
        }
        if (w > 0) c.out.erase(0, static_cast<size_t>(w));
        if (c.out.empty()) {
          epoll_event ev{};
          ev.events = EPOLLIN | EPOLLRDHUP;
          ev.data.u64 = i;
          ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        }
      }
      if (!(events[e].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) continue;
      bool gone = false;
      for (;;) {
        const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
        if (r > 0) {
          c.in.append(buf, static_cast<size_t>(r));
          continue;
        }
        if (r == 0 || errno != EAGAIN) gone = true;
        break;
      }
      bool closed_by_answer = false;
      if (c.waiting) {
        if (auto a = ParseAnswer(c.in)) {
          ++statuses[a->status];
          c.waiting = false;
          c.in.erase(0, a->consumed);
          closed_by_answer = a->close;
        }
      }
      if (gone || closed_by_answer || (!c.waiting && left == 0)) {
        close_conn(i);
      } else if (!c.waiting) {
        send_next(i);
      }
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  for (const auto& [status, count] : statuses) std::printf("status %d %ld\n", status, count);
  std::printf("dropped %ld\nconnect_failed %ld\nseconds %.3f\n", dropped, connect_failed, seconds);
  return 0;
}

// ---- scrape ----

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (w <= 0) return false;
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// One scrape on `fd` (opened when -1); prints its line. False when the connection is done with.
bool ScrapeOnce(int& fd, int port, const std::string& request) {
  const auto started = Clock::now();
  if (fd < 0) fd = Connect(port, false);
  if (fd < 0 || !WriteAll(fd, request)) {
    std::printf("fail connect\n");
    return false;
  }
  std::string in;
  char buf[16384];
  for (;;) {
    if (auto a = ParseAnswer(in)) {
      const auto took =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
      if (a->status == 200 && a->body.find("\nntp_scrape_success 1\n") != std::string::npos) {
        std::printf("ok %lld %lld\n", static_cast<long long>(took.count()),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               started.time_since_epoch())
                                               .count()));
      } else {
        std::printf("fail status-%d\n", a->status);
      }
      return !a->close;
    }
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) {
      std::printf("fail read\n");
      return false;
    }
    in.append(buf, static_cast<size_t>(r));
  }
}

int Scrape(int port, const std::string& authorization, int period_ms, long count) {
  const std::string request = Request(authorization);
  const auto period = std::chrono::milliseconds(period_ms);
  auto next = Clock::now();
  int fd = -1;
  for (long done = 0; count == 0 || done < count; ++done) {
    if (!ScrapeOnce(fd, port, request) && fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    std::fflush(stdout);
    next += period;
    const auto now = Clock::now();
    if (next < now) next = now;
    if (count != 0) {
      ::usleep(static_cast<useconds_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(next - now).count()));
      continue;
    }
    // Until standard input ends: it is the signal to stop, and the wait in between.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int wait_ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count());
    if (::poll(&p, 1, wait_ms) > 0) {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) break;
    }
  }
  if (fd >= 0) ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "flood") == 0) {
    return Flood(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atol(argv[5]));
  }
  if (argc == 6 && std::strcmp(argv[1], "scrape") == 0) {
    return Scrape(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atol(argv[5]));
  }
  std::fprintf(stderr,
               "usage: auth_flood_client flood PORT AUTHORIZATION CONNECTIONS REQUESTS\n"
               "       auth_flood_client scrape PORT AUTHORIZATION PERIOD_MS COUNT\n");
  return 2;
}
