#pragma once

// The descriptors the test process holds open, for tests that check nothing leaks.

#include <dirent.h>

#include <cstdlib>
#include <vector>

namespace sg::testutil {

/// The open descriptors of this process, the one used to list them excluded.
inline std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(d);
  return fds;
}

/// How many descriptors this process holds open.
inline int CountOpenDescriptors() { return static_cast<int>(OpenDescriptors().size()); }

}  // namespace sg::testutil
