#pragma once

// Captures what a test writes to a descriptor (standard output or error).

#include <unistd.h>

#include <cstdio>
#include <string>

namespace sg::testutil {

/// Redirects descriptor `fd` into a temporary file for the life of the object.
class Redirect {
 public:
  explicit Redirect(int fd) : fd_(fd), file_(std::tmpfile()), saved_(::dup(fd)) {
    ::dup2(::fileno(file_), fd_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  ~Redirect() {
    Restore();
    std::fclose(file_);
  }

  /// Puts the descriptor back and returns what was written to it.
  std::string Text() {
    Restore();
    std::string text;
    std::rewind(file_);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text.append(buf, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
    }
  }

  int fd_;
  FILE* file_;
  int saved_;
};

}  // namespace sg::testutil
