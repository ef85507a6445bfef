#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "duration/duration.h"

namespace sg::logger {

/// The file operations the rotator uses. Every call returns 0 or an errno value, so that tests
/// can fail any step the way the operating system would.
class FileSystem {
 public:
  struct Info {
    int64_t size = 0;
    std::chrono::system_clock::time_point modified;
  };

  virtual ~FileSystem() = default;
  virtual int Stat(const std::string& path, Info* info) = 0;
  /// Creates `path` and its missing parents with `mode`.
  virtual int MkdirAll(const std::string& path, mode_t mode) = 0;
  /// Opens an existing file for appending, write-only.
  virtual int OpenAppend(const std::string& path, int* fd) = 0;
  /// Creates or truncates a file, read-write, mode 0666 before the process's mask.
  virtual int Create(const std::string& path, int* fd) = 0;
  /// Writes all of `data` unless an error stops it; `*written` counts what went out.
  virtual int Write(int fd, std::string_view data, size_t* written) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  /// Removes a file or an empty directory.
  virtual int Remove(const std::string& path) = 0;
};

/// The operating system's file system; descriptors are opened close-on-exec so that child
/// processes never inherit the log file. Process-wide, never destroyed.
FileSystem& OsFileSystem();

/// Appends lines to the log file at `basePath`, moving it aside to `basePath`.1 (older files
/// shift to .2 ... .4, the oldest is removed) before a write once it holds more than `maxSize`
/// bytes or is older than `maxAge`. Numbers 5 and above are never touched.
/// Thread safety: none; the logger calls it under its own lock.
class FileRotator {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct WriteResult {
    size_t n = 0;  // bytes written
    Status error;
  };

  /// Creates the log file's directory (mode 0755) when it is missing, ignoring failures; opens
  /// nothing. `fs` is borrowed and must outlive the rotator; `now` defaults to the system clock.
  FileRotator(std::string path, int64_t maxSize, duration::Duration maxAge,
              FileSystem& fs = OsFileSystem(), Clock now = {});
  ~FileRotator();
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  /// Opens or creates the live file when there is none, rotates when due, then writes `bytes`.
  /// On error nothing is retried: the next write starts afresh from the state left behind.
  WriteResult Write(std::string_view bytes);

  /// Closes the live file, if any; later writes fail with "file already closed".
  Status Close();

  /// The path of numbered file `n`: basePath + "." + n.
  std::string getLogPath(int n) const;

 private:
  struct LiveFile {
    int fd = -1;
    bool closed = false;
  };

  Status setupCurrent();
  bool shouldRotate();
  Status rotate();
  Status closeCurrent();

  std::string basePath;
  int64_t maxSize;
  duration::Duration maxAge;
  std::optional<LiveFile> current;
  int64_t size = 0;
  std::chrono::system_clock::time_point startTime;
  const int keepFiles = 5;

  FileSystem& fs_;
  Clock now_;
};

/// A rotator for `path` on the operating system's file system.
std::unique_ptr<FileRotator> NewFileRotator(std::string path, int64_t maxSize,
                                            duration::Duration maxAge);

}  // namespace sg::logger
