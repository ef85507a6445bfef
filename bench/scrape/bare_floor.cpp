// The least any scrape can cost: posix_spawn of the tool with its output on a pipe, read to the
// end, waitpid. No PATH search, no process group, no signal reset, no deadline, nothing of the
// service's own code: what a scrape costs above this is ours. Prints the median wall time of one
// run in microseconds and the size of the last output. The program gets `args` (`-p` when none
// are given: ntpq's peer table), and its own file name as argv[0].
//
//   scrape_bare_floor <program> <runs> [args...]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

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
  static char buf[65536];
  size_t bytes = 0;
  char flag[] = "-p";
  const char* slash = std::strrchr(argv[1], '/');
  std::vector<char*> args{const_cast<char*>(slash ? slash + 1 : argv[1])};
  if (argc == 3) args.push_back(flag);
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  for (int i = 0; i < runs; ++i) {
    const double start = NowMicros();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid;
    const int rc = ::posix_spawn(&pid, argv[1], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      std::fprintf(stderr, "posix_spawn failed: %d\n", rc);
      return 1;
    }
    bytes = 0;
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) bytes += static_cast<size_t>(n);
    ::close(fds[0]);
    int status;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "run failed\n");
      return 1;
    }
    micros.push_back(NowMicros() - start);
  }
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  std::printf("%.1f %zu\n", micros[micros.size() / 2], bytes);
  return 0;
}
