#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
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
    /// Only a regular file is ever rotated; anything else (a device, FIFO, socket, symlink or
    /// folder) is left where it is.
    bool regular = false;
    /// Which file this is: a file moved, deleted or replaced by someone else shows a new pair.
    uint64_t device = 0;
    uint64_t inode = 0;
  };

  virtual ~FileSystem() = default;
  /// The status of what `path` names, following symbolic links.
  virtual int Stat(const std::string& path, Info* info) = 0;
  /// The status of `path` itself: a symbolic link is reported as such, not followed.
  virtual int Lstat(const std::string& path, Info* info) = 0;
  /// The status of the file open at `fd`, wherever it is now.
  virtual int Fstat(int fd, Info* info) = 0;
  /// Creates `path` and its missing parents with `mode`.
  virtual int MkdirAll(const std::string& path, mode_t mode) = 0;
  /// Opens an existing file for appending, write-only, following symbolic links. Never waits: a
  /// FIFO without a reader fails with ENXIO, and a write to a full pipe fails with EAGAIN.
  virtual int OpenAppend(const std::string& path, int* fd) = 0;
  /// Creates or truncates a file, read-write, mode 0666 before the process's mask.
  virtual int Create(const std::string& path, int* fd) = 0;
  /// Writes all of `data` unless an error stops it; `*written` counts what went out.
  virtual int Write(int fd, std::string_view data, size_t* written) = 0;
  /// As Write, for a pipe, socket or device: a reader that has gone gives EPIPE and never raises
  /// SIGPIPE, which would end the process.
  virtual int WriteStream(int fd, std::string_view data, size_t* written) = 0;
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
/// bytes or is older than `maxAge`. Numbers 5 and above are never touched. Only a regular file is
/// rotated: a device, FIFO, socket or symbolic link at `basePath` is opened (through the link) and
/// appended to, and never renamed, removed or replaced.
///
/// Whatever sits at `basePath` is the live file: when someone else moves or deletes it, the next
/// line goes to the file found there then, or to a new one. A failed open or rotation is tried
/// again at a later line, at most once a second; the lines in between fail with the same error.
/// Thread safety: none; the logger calls it under its own lock.
class FileRotator {
 public:
  struct WriteResult {
    size_t n = 0;  // bytes written
    Status error;
  };

  /// How long a failed open or rotation waits before it is tried again.
  static constexpr std::chrono::seconds kRetryInterval{1};

  /// Creates the log file's directory (mode 0755) when it is missing, ignoring failures; opens
  /// nothing. `fs` and `clock` are borrowed and must outlive the rotator. The age test runs before
  /// every line and its limits are hours: the coarse clock, a few milliseconds behind at most,
  /// saves a clock read's worth of the line's cost.
  FileRotator(std::string path, int64_t maxSize, duration::Duration maxAge,
              FileSystem& fs = OsFileSystem(), Clock& clock = CoarseSystemClock());
  ~FileRotator();
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  /// Opens or creates the live file when there is none (or when it is no longer at `basePath`),
  /// rotates when due, then writes `bytes`. A failed write loses the line and nothing more.
  WriteResult Write(std::string_view bytes);

  /// Closes the live file, if any; later writes fail with "file already closed".
  Status Close();

  /// The path of numbered file `n`: basePath + "." + n.
  std::string getLogPath(int n) const;

 private:
  struct LiveFile {
    int fd = -1;  // -1 after a failed rotation closed it: reopened when still at basePath
    bool regular = true;
    // The file the descriptor holds, as the descriptor itself tells it. While the descriptor is
    // open its inode cannot be freed, so no other file at basePath can show the same pair.
    uint64_t device = 0;
    uint64_t inode = 0;
  };

  Status setupCurrent();
  bool shouldRotate();
  Status rotate();
  Status createCurrent();
  Status adopt(int fd, bool regular);
  void dropCurrent();

  std::string basePath;
  int64_t maxSize;
  duration::Duration maxAge;
  std::optional<LiveFile> current;
  int64_t size = 0;
  std::chrono::system_clock::time_point startTime;
  const int keepFiles = 5;

  FileSystem& fs_;
  Clock& clock_;
  bool closed_ = false;  // Close was called: no more lines
  Status failure_;       // the last failed open or rotation, repeated until it is tried again
  // Where a rotation of the live file stopped: the numbered file whose move or removal failed,
  // 0 once every numbered file has moved, -1 when no rotation is under way. A retry goes on
  // from there rather than moving the files up again, each try one more place (the oldest file
  // lost at every try).
  int resumeAt_ = -1;
  std::chrono::system_clock::time_point failedAt_;
};

/// A rotator for `path` on the operating system's file system.
std::unique_ptr<FileRotator> NewFileRotator(std::string path, int64_t maxSize,
                                            duration::Duration maxAge);

}  // namespace sg::logger
