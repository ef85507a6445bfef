#pragma once

// Test helpers shared by the NTP tests: a line logger that writes into memory.

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "metrics/ntp_logger.h"

namespace sg::metrics::testing {

/// A LineLogger over an in-memory file, read back whole or as the messages after the stamp.
class CapturedLog {
 public:
  CapturedLog() : fd_(::memfd_create("log", 0)), logger_(std::make_shared<LineLogger>(fd_)) {}
  ~CapturedLog() { ::close(fd_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  LineLogger& logger() { return *logger_; }
  const std::shared_ptr<LineLogger>& shared() { return logger_; }

  std::string Raw() const {
    std::string out(static_cast<size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
    if (::pread(fd_, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) out.clear();
    return out;
  }

  /// Each line without "ntp_collector: YYYY/MM/DD HH:MM:SS " and its line feed.
  std::vector<std::string> Messages() const {
    constexpr size_t kStamp = 15 + 20;
    std::vector<std::string> out;
    std::string raw = Raw();
    for (size_t pos = 0; pos < raw.size();) {
      size_t lf = raw.find('\n', pos);
      std::string line = raw.substr(pos, lf - pos);
      out.push_back(line.size() >= kStamp ? line.substr(kStamp) : line);
      pos = lf == std::string::npos ? raw.size() : lf + 1;
    }
    return out;
  }

 private:
  int fd_;
  std::shared_ptr<LineLogger> logger_;
};

}  // namespace sg::metrics::testing
