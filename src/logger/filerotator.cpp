#include "logger/filerotator.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/errno_text.h"
#include "base/fd_io.h"
#include "log/log.h"

namespace sg::logger {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

Error OsError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, ErrnoText(err)));
}

void Fill(const struct stat& st, FileSystem::Info* info) {
  info->size = st.st_size;
  info->modified = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  info->regular = S_ISREG(st.st_mode);
  info->device = st.st_dev;
  info->inode = st.st_ino;
}

class OsFs final : public FileSystem {
 public:
  int Stat(const std::string& path, Info* info) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    Fill(st, info);
    return 0;
  }

  int Lstat(const std::string& path, Info* info) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    Fill(st, info);
    return 0;
  }

  int Fstat(int fd, Info* info) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    Fill(st, info);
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

  // Non-blocking, because the logger's lock is held: a FIFO without a reader, or with a reader
  // that stopped reading, must cost lines, never the service. Regular files ignore the flag.
  int OpenAppend(const std::string& path, int* fd) override {
    return Open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK, fd);
  }

  // Only called where nothing was found or the live file was just moved away; a symbolic link
  // planted there in between must not make it truncate the link's target.
  int Create(const std::string& path, int* fd) override {
    return Open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, fd);
  }

  int Write(int fd, std::string_view data, size_t* written) override {
    const WriteOutcome out = WriteAll(fd, data);
    *written = out.written;
    return out.error;
  }

  // SIGPIPE is blocked in this thread for the write; one that the write raised is taken back
  // before the mask is restored, so it is never delivered. One already pending stays.
  int WriteStream(int fd, std::string_view data, size_t* written) override {
    sigset_t pipe, old, pending;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
    ::sigpending(&pending);
    bool wasPending = ::sigismember(&pending, SIGPIPE);
    int err = Write(fd, data, written);
    if (err == EPIPE && !wasPending) {
      struct timespec zero = {0, 0};
      while (::sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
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
                         FileSystem& fs, Clock& clock)
    : basePath(std::move(path)), maxSize(maxSize), maxAge(maxAge), fs_(fs), clock_(clock) {
  size_t slash = basePath.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : basePath.substr(0, slash);
  FileSystem::Info info;
  // A folder that cannot be made shows up at the first write, which fails to create the file.
  if (fs_.Stat(dir, &info) == ENOENT) fs_.MkdirAll(dir, 0755);
}

FileRotator::~FileRotator() {
  if (current && current->fd >= 0) fs_.Close(current->fd);
}

std::string FileRotator::getLogPath(int n) const { return fmt::format("{}.{}", basePath, n); }

FileRotator::WriteResult FileRotator::Write(std::string_view bytes) {
  if (closed_) return {0, Error(fmt::format("write {}: file already closed", basePath))};
  if (failure_) {
    TimePoint now = clock_.Now();
    // A clock set back counts as time gone by, so that it cannot hold file logging down.
    if (now >= failedAt_ && now - failedAt_ < kRetryInterval) return {0, *failure_};
    failure_.reset();
  }
  Status err = setupCurrent();
  if (!err && shouldRotate()) err = rotate();
  if (err) {
    failure_ = err;
    failedAt_ = clock_.Now();
    return {0, std::move(err)};
  }
  size_t n = 0;
  if (current->regular) {
    if (int e = fs_.Write(current->fd, bytes, &n)) return {n, OsError("write", basePath, e)};
  } else if (int e = fs_.WriteStream(current->fd, bytes, &n)) {
    // A pipe whose reader has gone stays broken; the next line opens the path again and finds
    // the next reader, if there is one.
    dropCurrent();
    return {n, OsError("write", basePath, e)};
  }
  size += static_cast<int64_t>(n);
  return {n, std::nullopt};
}

Status FileRotator::Close() {
  if (!current) return std::nullopt;
  if (closed_) return Error(fmt::format("close {}: file already closed", basePath));
  closed_ = true;
  if (current->fd < 0) return std::nullopt;
  if (int err = fs_.Close(std::exchange(current->fd, -1))) return OsError("close", basePath, err);
  return std::nullopt;
}

Status FileRotator::setupCurrent() {
  // The path itself says whether the file may be rotated: a symbolic link never is. What the path
  // leads to now says which file the lines belong in; for a link that is its target, which can be
  // replaced while the link stays as it was.
  FileSystem::Info info;
  int linkErr = fs_.Lstat(basePath, &info);
  const bool regular = linkErr == 0 && info.regular;
  int err = linkErr;
  if (linkErr == 0 && !regular) err = fs_.Stat(basePath, &info);
  bool same = err == 0 && current && info.device == current->device && info.inode == current->inode;
  if (current && current->fd >= 0) {
    // A path that cannot be looked at now says nothing about the open file: keep writing to it.
    if (same || (err != 0 && err != ENOENT)) return std::nullopt;
    // Moved, deleted or replaced by someone else: lines go to what is at the path now.
    dropCurrent();
    resumeAt_ = -1;
  }
  if (linkErr == ENOENT) return createCurrent();
  if (linkErr != 0) return OsError("stat", basePath, linkErr);
  int fd = -1;
  if (int openErr = fs_.OpenAppend(basePath, &fd)) return OsError("open", basePath, openErr);
  return adopt(fd, regular);
}

Status FileRotator::adopt(int fd, bool regular) {
  // The file is known by what the descriptor holds, not by what the path showed a moment before:
  // the path may have changed in between.
  FileSystem::Info info;
  if (int err = fs_.Fstat(fd, &info)) {
    fs_.Close(fd);
    return OsError("stat", basePath, err);
  }
  if (current && info.device == current->device && info.inode == current->inode) {
    // The file that a failed rotation closed: its size and age go on.
    current->fd = fd;
    return std::nullopt;
  }
  current = LiveFile{fd, regular && info.regular, info.device, info.inode};
  size = info.size;
  startTime = info.modified;
  return std::nullopt;
}

Status FileRotator::createCurrent() {
  current.reset();
  int fd = -1;
  if (int err = fs_.Create(basePath, &fd)) return OsError("open", basePath, err);
  // Should the look fail, the file counts as not regular (never rotated) and, its identity
  // unknown, is taken afresh at the next line.
  FileSystem::Info info;
  fs_.Fstat(fd, &info);
  current = LiveFile{fd, info.regular, info.device, info.inode};
  size = 0;
  startTime = clock_.Now();
  return std::nullopt;
}

void FileRotator::dropCurrent() {
  // Its close error is of no use: the file is no longer where the lines go.
  if (current->fd >= 0) fs_.Close(current->fd);
  current.reset();
}

bool FileRotator::shouldRotate() {
  if (!current->regular) return false;
  if (size > maxSize) return true;
  return clock_.Now() - startTime > maxAge;
}

Status FileRotator::rotate() {
  // close releases the descriptor even when it reports an error; a retry opens the file again.
  if (int err = fs_.Close(std::exchange(current->fd, -1))) return OsError("close", basePath, err);
  // A file put at .1 since the moves ended would be overwritten: they start over.
  FileSystem::Info first_info;
  if (resumeAt_ == 0 && fs_.Stat(getLogPath(1), &first_info) != ENOENT) resumeAt_ = -1;
  for (int n = resumeAt_ >= 0 ? resumeAt_ : keepFiles - 1; n >= 1; --n) {
    resumeAt_ = n;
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
  resumeAt_ = 0;
  std::string first = getLogPath(1);
  // Gone since the line began (moved or deleted by someone else): there is nothing to keep.
  if (int err = fs_.Rename(basePath, first); err != 0 && err != ENOENT) {
    return OsError("rename", basePath + " " + first, err);
  }
  resumeAt_ = -1;
  return createCurrent();
}

std::unique_ptr<FileRotator> NewFileRotator(std::string path, int64_t maxSize,
                                            duration::Duration maxAge) {
  return std::make_unique<FileRotator>(std::move(path), maxSize, maxAge);
}

}  // namespace sg::logger
