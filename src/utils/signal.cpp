#include "utils/signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/errno_text.h"
#include "base/signal_name.h"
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

// Waits for the first stop signal in the queue; 0 when `wake` (if not -1) became readable first,
// when the queue holds a 0 or when it cannot be read.
int NextSignal(int wake) {
  pollfd fds[2] = {{queue[0], POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, wake < 0 ? 1 : 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) return 0;
    unsigned char b = 0;
    const ssize_t n = ::read(queue[0], &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void Handle(const std::function<void()>& callback, int wake) {
  std::once_flag once;
  CatchStopSignals();
  if (queue[0] < 0) return;
  const int sig = NextSignal(wake);
  if (sig == 0) return;
  LOG_INFO("service received signal: {}", SignalName(sig));
  std::call_once(once, callback);
}

}  // namespace

void CatchStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(queue, O_CLOEXEC) != 0) {
      queue[0] = queue[1] = -1;
      LOG_ERROR("signal queue: {}", ErrnoText(errno));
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

void HandleSignals(std::function<void()> callback) { Handle(callback, -1); }

SignalTask::SignalTask(std::function<void()> callback) {
  CatchStopSignals();
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    wake_[0] = wake_[1] = -1;
    LOG_ERROR("signal task: {}", ErrnoText(errno));
  }
  thread_ =
      std::thread([callback = std::move(callback), wake = wake_[0]] { Handle(callback, wake); });
}

SignalTask::~SignalTask() {
  // Without a wake pipe of its own, a 0 in the signal queue ends the wait as well; it could only
  // be left over for a later wait, and the service waits once.
  const int wake = wake_[1] >= 0 ? wake_[1] : queue[1];
  const unsigned char b = 0;
  if (wake >= 0) {
    while (::write(wake, &b, 1) < 0 && errno == EINTR) {
    }
  }
  thread_.join();
  if (wake_[1] >= 0) {
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
}

}  // namespace sg::utils
