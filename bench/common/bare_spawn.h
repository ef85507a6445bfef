#pragma once

// The least a run of a tool can cost, shared by the benchmarks' floors: posix_spawn with stdin
// from /dev/null and stdout and stderr on one pipe, the output read to the end, waitpid. No PATH
// search, no process group, no signal reset, no deadline: nothing of the service's own code.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

extern char** environ;

namespace sg::bench {

/// Runs `program` with `argv` (null-terminated) and reads its output; returns the number of bytes
/// it wrote, or -1 when it could not be started or did not exit with status 0.
inline long BareSpawn(const char* program, char* const* argv) {
  static char buf[65536];
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid;
  const int rc = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    std::fprintf(stderr, "posix_spawn failed: %d\n", rc);
    ::close(fds[0]);
    return -1;
  }
  long bytes = 0;
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) bytes += n;
  ::close(fds[0]);
  int status;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return bytes;
}

}  // namespace sg::bench
