#pragma once

// What tells that a file was replaced or written since it was last read: stat(2)'s device,
// inode, size and times. Compared, never interpreted.

#include <string>

namespace sg::webconfig {

/// One look at a file through its path (links followed); `error` is errno when stat failed.
struct FileStamp {
  int error = 0;
  unsigned long long device = 0, inode = 0;
  long long size = 0, mtime_ns = 0, ctime_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// Looks at `path` now.
FileStamp StampOf(const std::string& path);

}  // namespace sg::webconfig
