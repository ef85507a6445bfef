#pragma once

// Test helpers shared by the NTP tests: a line logger that writes into memory, the data folder.

#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "metrics/ntp_logger.h"

namespace sg::testutil {

/// The bytes of `name` in the tests' data folder: real output of the tools, golden expositions.
inline std::string ReadTestdata(const std::string& name) {
  std::ifstream in(std::string(SG_METRICS_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A LineLogger over an in-memory file, read back whole or as the messages after the stamp.
class CapturedLog {
 public:
  CapturedLog()
      : fd_(::memfd_create("log", 0)), logger_(std::make_shared<metrics::LineLogger>(fd_)) {}
  ~CapturedLog() { ::close(fd_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  metrics::LineLogger& logger() { return *logger_; }
  const std::shared_ptr<metrics::LineLogger>& shared() { return logger_; }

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
  std::shared_ptr<metrics::LineLogger> logger_;
};

}  // namespace sg::testutil
