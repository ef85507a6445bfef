/*
 * Fills a FileStamp from one stat(2) of the path; on failure it keeps only errno, so two failed
 * looks with the same errno compare equal.
 */
#include "webconfig/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>

namespace sg::webconfig {

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    s.error = errno;
    return s;
  }
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  s.ctime_ns = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
  return s;
}

}  // namespace sg::webconfig
