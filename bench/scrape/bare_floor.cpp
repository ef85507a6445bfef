// The least any scrape can cost: posix_spawn of the tool with its output on a pipe, read to the
// end, waitpid. No PATH search, no process group, no signal reset, no deadline, nothing of the
// service's own code: what a scrape costs above this is ours. Prints the median wall time of one
// run in microseconds and the size of the last output. The program gets `args` (`-p` when none
// are given: ntpq's peer table), and its own file name as argv[0].
//
//   scrape_bare_floor <program> <runs> [args...]

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bare_spawn.h"

namespace {

double NowMicros() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <program> <runs> [args...]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[2]);
  if (runs <= 0) return 2;
  std::vector<double> micros;
  size_t bytes = 0;
  char flag[] = "-p";
  const char* slash = std::strrchr(argv[1], '/');
  std::vector<char*> args{const_cast<char*>(slash ? slash + 1 : argv[1])};
  if (argc == 3) args.push_back(flag);
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  for (int i = 0; i < runs; ++i) {
    const double start = NowMicros();
    const long got = sg::bench::BareSpawn(argv[1], args.data());
    if (got < 0) {
      std::fprintf(stderr, "run failed\n");
      return 1;
    }
    bytes = static_cast<size_t>(got);
    micros.push_back(NowMicros() - start);
  }
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  std::printf("%.1f %zu\n", micros[micros.size() / 2], bytes);
  return 0;
}
