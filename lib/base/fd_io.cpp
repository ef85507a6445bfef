/*
 * Two loops over raw system calls: one pushes a whole buffer to a descriptor, the other reads a
 * file under a byte cap; both retry after EINTR and hand back the errno value and, for reads, the
 * failing call's name.
 */
#include "base/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace sg {

WriteOutcome WriteAll(int fd, std::string_view data) {
  WriteOutcome out;
  while (out.written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + out.written, data.size() - out.written);
    if (n < 0 && errno == EINTR) continue;
    // A write returning 0 with bytes still left would spin forever, so it stops the loop as EIO.
    if (n <= 0) {
      out.error = n < 0 ? errno : EIO;
      break;
    }
    out.written += static_cast<size_t>(n);
  }
  return out;
}

FileRead ReadFileCapped(const std::string& path, size_t limit) {
  FileRead out;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    out.error = errno;
    out.call = "open";
    return out;
  }
  // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
  const size_t want = limit < std::numeric_limits<size_t>::max() ? limit + 1 : limit;
  constexpr size_t kChunk = 64 * 1024;
  while (out.data.size() < want) {
    const size_t at = out.data.size();
    const size_t room = std::min(kChunk, want - at);
    out.data.resize(at + room);
    const ssize_t n = ::read(fd, out.data.data() + at, room);
    // errno is taken at once, before the resize below can touch it.
    const int err = errno;
    out.data.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && err == EINTR) continue;
    if (n < 0) {
      out.error = err;
      out.call = "read";
      out.data.clear();
      break;
    }
    if (n == 0) break;
  }
  ::close(fd);
  // With limit 10, an 11-byte file gives 11 bytes here: truncated is set and the extra byte is
  // dropped.
  if (out.data.size() > limit) {
    out.truncated = true;
    out.data.resize(limit);
  }
  return out;
}

}  // namespace sg
