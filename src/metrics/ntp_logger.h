#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace sg::metrics {

/// A plain line logger: each message becomes one line "<prefix>YYYY/MM/DD HH:MM:SS <message>"
/// in local time, with a line feed added unless the message ends in one.
/// Thread safety: Print may be called from any thread; each line goes out in one write(2), and
/// lines of concurrent callers never mix.
class LineLogger {
 public:
  /// Writes to `fd` (borrowed, not closed).
  explicit LineLogger(int fd = 1, std::string prefix = "ntp_collector: ");
  LineLogger(const LineLogger&) = delete;
  LineLogger& operator=(const LineLogger&) = delete;

  void Print(std::string_view message);

 private:
  int fd_;
  std::string prefix_;
  // Serialises writes to fd_, so that a line cut short by the kernel is finished before the next.
  std::mutex mu_;
};

}  // namespace sg::metrics
