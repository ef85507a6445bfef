// The fake `ntpq` of the scrape bench: prints a prepared answer and exits, at the cost of one
// small static program. A shell script would spend milliseconds of its own per run, which the
// floor and the scrape both pay and which would hide what the exporter adds.
//
// `ntpq -c ...` prints the file named by SG_BENCH_NTPQ_RV, any other call the file named by
// SG_BENCH_NTPQ_PEERS.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const bool rv = argc > 1 && std::strcmp(argv[1], "-c") == 0;
  const char* path = std::getenv(rv ? "SG_BENCH_NTPQ_RV" : "SG_BENCH_NTPQ_PEERS");
  if (path == nullptr) return 2;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  static char buf[1 << 16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(1, buf + done, static_cast<size_t>(n - done));
      if (w < 0) return 1;
      done += w;
    }
  }
  return n < 0 ? 1 : 0;
}
