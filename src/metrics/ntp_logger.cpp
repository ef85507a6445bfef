/*
 * Builds each message into one local string (prefix, local-time stamp, message, one line feed)
 * before taking the mutex, then hands the whole line to WriteAll while holding the lock.
 */
#include "metrics/ntp_logger.h"

#include <ctime>
#include <utility>

#include "base/fd_io.h"

namespace sg::metrics {

LineLogger::LineLogger(int fd, std::string prefix) : fd_(fd), prefix_(std::move(prefix)) {}

void LineLogger::Print(std::string_view message) {
  std::string line;
  line.reserve(prefix_.size() + 20 + message.size() + 1);
  line += prefix_;
  time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  char stamp[32];
  size_t n = ::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  line.append(stamp, n);
  line += message;
  if (line.back() != '\n') line += '\n';

  // The mutex covers only the write, so formatting by many callers runs in parallel while their
  // bytes still leave one line at a time.
  std::lock_guard<std::mutex> lock(mu_);
  WriteAll(fd_, line);  // nowhere to report a failing standard output
}

}  // namespace sg::metrics
