#include "utils/signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "log/log.h"

namespace sg::utils {
namespace {

// The signal queue: a pipe that the handler writes the signal number into. The handler may run
// on whichever thread the kernel picks, so no thread needs a special signal mask, and writing
// never waits (a full pipe drops the signal). Both ends stay open until the process ends, so a
// late signal is harmless.
int queue[2] = {-1, -1};

void Deliver(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t n = ::write(queue[1], &b, 1);
  (void)n;
  errno = saved;
}

}  // namespace

std::string_view SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return "unknown signal";
  }
}

void CatchStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(queue, O_CLOEXEC) != 0) {
      queue[0] = queue[1] = -1;
      LOG_ERROR("signal queue: {}", log::ErrnoText(errno));
      return;
    }
    ::fcntl(queue[1], F_SETFL, ::fcntl(queue[1], F_GETFL) | O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = Deliver;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  });
}

void HandleSignals(std::function<void()> callback) {
  std::once_flag once;
  CatchStopSignals();
  if (queue[0] < 0) return;
  unsigned char b = 0;
  for (;;) {
    ssize_t n = ::read(queue[0], &b, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  LOG_INFO("service received signal: {}", SignalName(b));
  std::call_once(once, callback);
}

}  // namespace sg::utils
