// The fake `ntpq` of the scrape bench: prints a prepared answer and exits, at the cost of one
// small static program. A shell script would spend milliseconds of its own per run, which the
// floor and the scrape both pay and which would hide what the exporter adds.
//
// Each `-c <command>` prints the file named by SG_BENCH_NTPQ_RV (`rv`) or SG_BENCH_NTPQ_SYSSTATS
// (`sysstats`), in the order given, as ntpq answers several commands in one run; a call without
// `-c` prints the file named by SG_BENCH_NTPQ_PEERS.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

int Print(const char* variable) {
  const char* path = std::getenv(variable);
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
  ::close(fd);
  return n < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "-c") != 0) return Print("SG_BENCH_NTPQ_PEERS");
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-c") != 0) return 2;
    const char* command = argv[i + 1];
    const char* variable = std::strcmp(command, "rv") == 0         ? "SG_BENCH_NTPQ_RV"
                           : std::strcmp(command, "sysstats") == 0 ? "SG_BENCH_NTPQ_SYSSTATS"
                                                                   : nullptr;
    if (variable == nullptr) return 2;
    if (int rc = Print(variable); rc != 0) return rc;
  }
  return 0;
}
