#include "process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/errno_text.h"
#include "base/signal_name.h"

extern char** environ;

namespace sg::process {
namespace {

using Clock = std::chrono::steady_clock;

bool IsExecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// An empty PATH entry means the current directory, as in the shell; an empty PATH has none.
// The first match decides. One found through an empty or relative entry is refused: it depends
// on the working directory, where anyone who can write there could plant a program under the
// trusted name. It is not passed over for a later entry either, since a shell with the same PATH
// would run that very file; the error shows the misconfiguration instead.

Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "";
  for (size_t start = 0; !path.empty();) {
    size_t colon = path.find(':', start);
    std::string_view dir = path.substr(start, colon - start);
    std::string candidate = dir.empty() ? "." : std::string(dir);
    candidate += '/';
    candidate += name;
    if (IsExecutable(candidate)) {
      if (candidate.front() != '/') {
        return Error("exec: \"" + name +
                     "\": cannot run executable found relative to current directory");
      }
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return Error("exec: \"" + name + "\": executable file not found in $PATH");
}

namespace {

// Keeps the pipe ends off descriptors 0-2 so that the child's dup2 calls never meet them.
int AboveStdio(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

int PollTimeoutMs(Clock::time_point now, Clock::time_point limit) {
  if (limit <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 60'000));
}

// True once the child has ended. Leaves it unreaped, so that its pid (and with it the process
// group id) cannot be reused while the group may still be killed.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 || info.si_pid == pid;
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status " + std::to_string(status);
}

Outcome Run(const std::string& program, const std::vector<std::string>& args,
            Clock::time_point deadline, const Options& options) {
  Outcome out;
  auto finish = [&] {
    out.deadlineExceeded = Clock::now() >= deadline;
    return std::move(out);
  };

  Result<std::string> path = LookPath(program);
  if (!path) {
    out.error = path.error();
    return finish();
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.error = Error("pipe: " + ErrnoText(errno));
    return finish();
  }
  Fd readEnd(AboveStdio(fds[0]));
  Fd writeEnd(AboveStdio(fds[1]));
  if (readEnd.get() < 0 || writeEnd.get() < 0) {
    out.error = Error("pipe: " + ErrnoText(errno));
    return finish();
  }

  SpawnSetup setup;
  // Only 0, 1 and 2 reach the child; closing the rest in the child itself also covers
  // descriptors that other threads open without O_CLOEXEC while we spawn.
  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions_, writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions_, writeEnd.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);

  // Own process group so that the kill at the deadline also reaches the program's children;
  // signal mask and dispositions reset so that what the service blocks or ignores does not leak.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setflags(&setup.attr_,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attr_, 0);
  posix_spawnattr_setsigmask(&setup.attr_, &none);
  posix_spawnattr_setsigdefault(&setup.attr_, &all);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Reserved before the spawn: a stop that begins while the child starts waits for it as well.
  ChildGroups::Registration registration = options.groups->Reserve();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path->c_str(), &setup.actions_, &setup.attr_, argv.data(), environ);
  writeEnd.reset();
  if (rc != 0) {
    out.error = Error("fork/exec " + *path + ": " + ErrnoText(rc));
    return finish();
  }

  registration.Attach(pid);
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool eof = false;
  bool ended = false;
  bool killed = false;
  Clock::time_point stopReading = Clock::time_point::max();
  char buf[65536];

  while (!(eof && ended)) {
    auto now = Clock::now();
    if (!killed && now >= deadline) {
      ::kill(-pid, SIGKILL);
      killed = true;
      stopReading = now + options.grace;
    }
    if (killed && now >= stopReading) break;

    int timeout = PollTimeoutMs(now, killed ? stopReading : deadline);
    // Without a pidfd the end of the child is only seen by asking; do so often.
    if (!ended && pidfd.get() < 0) timeout = std::min(timeout, 5);
    pollfd pfds[2];
    nfds_t n = 0;
    int pipeSlot = -1, pidSlot = -1;
    if (!eof) {
      pfds[n] = {readEnd.get(), POLLIN, 0};
      pipeSlot = static_cast<int>(n++);
    }
    if (!ended && pidfd.get() >= 0) {
      pfds[n] = {pidfd.get(), POLLIN, 0};
      pidSlot = static_cast<int>(n++);
    }
    int ready = ::poll(pfds, n, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && pipeSlot >= 0 && pfds[pipeSlot].revents != 0) {
      ssize_t got = ::read(readEnd.get(), buf, sizeof buf);
      if (got > 0) {
        out.output.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        eof = true;
      }
    }
    if (!ended) {
      ended = pidSlot >= 0 ? (ready > 0 && pfds[pidSlot].revents != 0) : HasEnded(pid);
    }
  }
  readEnd.reset();

  if (!ended && !killed) {
    // Reading failed before the deadline: do not leave the group running behind us.
    ::kill(-pid, SIGKILL);
  }
  registration.Release();
  std::string status = DescribeWaitStatus(Reap(pid));
  if (!status.empty()) out.error = Error(std::move(status));
  return finish();
}

}  // namespace sg::process
