#pragma once

// Whole writes to a descriptor and bounded reads of a file, with the outcome as errno values so
// that each caller words its own message.

#include <cstddef>
#include <string>
#include <string_view>

namespace sg {

/// What WriteAll did.
struct WriteOutcome {
  size_t written = 0;  // bytes that went out
  int error = 0;       // errno of the write that stopped it, 0 when all went out
};

/// Writes all of `data` to `fd`, retrying after a signal and after a partial write. Stops at the
/// first failure; a write that makes no progress counts as EIO.
/// Thread safety: as write(2); whole lines from several threads need the caller's lock.
WriteOutcome WriteAll(int fd, std::string_view data);

/// What ReadFileCapped read.
struct FileRead {
  std::string data;        // the first `limit` bytes of the file at most
  bool truncated = false;  // the file holds more than `limit` bytes
  int error = 0;           // errno of the failed call, 0 when the read succeeded
  const char* call = "";   // "open" or "read" when it failed
};

/// Reads the file at `path` up to `limit` bytes, and learns whether more follow, without ever
/// holding more than `limit` + 1 bytes: a huge or endless file costs no more than a small one.
FileRead ReadFileCapped(const std::string& path, size_t limit);

}  // namespace sg
