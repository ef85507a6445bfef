// Runs a program N times through the service's process runner and prints the median wall time
// of one run in microseconds: the least a scrape can cost. The program gets `args` (`-p` when none
// are given: ntpq's peer table).
//
//   scrape_floor <program> <runs> [args...]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process/process.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <program> <runs> [args...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> args(argv + 3, argv + argc);
  if (args.empty()) args.push_back("-p");
  using Clock = std::chrono::steady_clock;
  int runs = std::atoi(argv[2]);
  std::vector<double> micros;
  size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    sg::process::Outcome out = sg::process::Run(argv[1], args, start + std::chrono::seconds(5));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (out.error || out.deadlineExceeded) {
      std::fprintf(stderr, "run failed: %s\n", out.error ? out.error->message().c_str() : "");
      return 1;
    }
    bytes = out.output.size();
  }
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  std::printf("%.1f %zu\n", micros[micros.size() / 2], bytes);
  return 0;
}
