#include "logger/filerotator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "log/log.h"

namespace sg::logger {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

Error OsError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, log::ErrnoText(err)));
}

// The age test runs before every line and its limits are hours: the coarse clock, a few
// milliseconds behind at most, saves a clock read's worth of the line's cost.
TimePoint CoarseNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

class OsFs final : public FileSystem {
 public:
  int Stat(const std::string& path, Info* info) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    info->size = st.st_size;
    info->modified = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return 0;
  }

  int MkdirAll(const std::string& path, mode_t mode) override {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      std::string parent = path.substr(0, slash);
      if (int err = MkdirAll(parent, mode)) return err;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno;
    return 0;
  }

  int OpenAppend(const std::string& path, int* fd) override {
    return Open(path, O_WRONLY | O_APPEND | O_CLOEXEC, fd);
  }

  int Create(const std::string& path, int* fd) override {
    return Open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, fd);
  }

  int Write(int fd, std::string_view data, size_t* written) override {
    *written = 0;
    while (*written < data.size()) {
      ssize_t n = ::write(fd, data.data() + *written, data.size() - *written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      *written += static_cast<size_t>(n);
    }
    return 0;
  }

  int Close(int fd) override { return ::close(fd) == 0 ? 0 : errno; }

  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int Remove(const std::string& path) override { return ::remove(path.c_str()) == 0 ? 0 : errno; }

 private:
  static int Open(const std::string& path, int flags, int* fd) {
    do {
      *fd = ::open(path.c_str(), flags, 0666);
    } while (*fd < 0 && errno == EINTR);
    return *fd < 0 ? errno : 0;
  }
};

}  // namespace

FileSystem& OsFileSystem() {
  static FileSystem& fs = *new OsFs();
  return fs;
}

FileRotator::FileRotator(std::string path, int64_t maxSize, duration::Duration maxAge,
                         FileSystem& fs, Clock now)
    : basePath(std::move(path)),
      maxSize(maxSize),
      maxAge(maxAge),
      fs_(fs),
      now_(now ? std::move(now) : Clock(CoarseNow)) {
  size_t slash = basePath.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : basePath.substr(0, slash);
  FileSystem::Info info;
  // A folder that cannot be made shows up at the first write, which fails to create the file.
  if (fs_.Stat(dir, &info) == ENOENT) fs_.MkdirAll(dir, 0755);
}

FileRotator::~FileRotator() {
  if (current && !current->closed) fs_.Close(current->fd);
}

std::string FileRotator::getLogPath(int n) const { return fmt::format("{}.{}", basePath, n); }

FileRotator::WriteResult FileRotator::Write(std::string_view bytes) {
  if (Status err = setupCurrent()) return {0, std::move(err)};
  if (shouldRotate()) {
    if (Status err = rotate()) return {0, std::move(err)};
  }
  if (current->closed) return {0, Error(fmt::format("write {}: file already closed", basePath))};
  size_t n = 0;
  if (int err = fs_.Write(current->fd, bytes, &n)) return {n, OsError("write", basePath, err)};
  size += static_cast<int64_t>(n);
  return {n, std::nullopt};
}

Status FileRotator::Close() {
  if (!current) return std::nullopt;
  return closeCurrent();
}

Status FileRotator::closeCurrent() {
  if (current->closed) return Error(fmt::format("close {}: file already closed", basePath));
  // A descriptor is released even when close reports an error, so it counts as closed either way.
  current->closed = true;
  if (int err = fs_.Close(current->fd)) return OsError("close", basePath, err);
  return std::nullopt;
}

Status FileRotator::setupCurrent() {
  if (current) return std::nullopt;
  FileSystem::Info info;
  int fd = -1;
  if (int err = fs_.Stat(basePath, &info); err == 0) {
    if (int openErr = fs_.OpenAppend(basePath, &fd)) return OsError("open", basePath, openErr);
    size = info.size;
    startTime = info.modified;
  } else if (err == ENOENT) {
    if (int openErr = fs_.Create(basePath, &fd)) return OsError("open", basePath, openErr);
    startTime = now_();
  } else {
    return OsError("stat", basePath, err);
  }
  current = LiveFile{fd, false};
  return std::nullopt;
}

bool FileRotator::shouldRotate() {
  if (size > maxSize) return true;
  return now_() - startTime > maxAge;
}

Status FileRotator::rotate() {
  if (current) {
    if (Status err = closeCurrent()) return err;
  }
  for (int n = keepFiles - 1; n >= 1; --n) {
    std::string path = getLogPath(n);
    FileSystem::Info info;
    if (fs_.Stat(path, &info) != 0) continue;
    if (n == keepFiles - 1) {
      if (int err = fs_.Remove(path)) return OsError("remove", path, err);
    } else {
      std::string next = getLogPath(n + 1);
      if (int err = fs_.Rename(path, next)) return OsError("rename", path + " " + next, err);
    }
  }
  std::string first = getLogPath(1);
  if (int err = fs_.Rename(basePath, first)) return OsError("rename", basePath + " " + first, err);
  int fd = -1;
  if (int err = fs_.Create(basePath, &fd)) {
    current.reset();
    return OsError("open", basePath, err);
  }
  current = LiveFile{fd, false};
  size = 0;
  startTime = now_();
  return std::nullopt;
}

std::unique_ptr<FileRotator> NewFileRotator(std::string path, int64_t maxSize,
                                            duration::Duration maxAge) {
  return std::make_unique<FileRotator>(std::move(path), maxSize, maxAge);
}

}  // namespace sg::logger
