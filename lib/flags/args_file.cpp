/*
 * Expands "@path" arguments: ReadArgsFile reads a file of up to kMaxArgsFileBytes and splits it
 * into lines, dropping those that start with '#'. ArgStream keeps a deque of pending arguments and
 * replaces an "@" argument at its front with the file's lines, marked literal so they are never
 * expanded again.
 */
#include "flags/args_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/quote.h"

namespace sg::flags::detail {

Result<std::vector<std::string>> ReadArgsFile(const std::string& path) {
  auto fail = [&](const char* why) {
    std::string message = "failed to open arguments file ";
    message += Quote(path);
    message += ": ";
    message += why;
    return Error(std::move(message));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      const int e = errno;
      ::close(fd);
      return fail(std::strerror(e));
    }
    if (n == 0) break;
    // Checked before appending, so data never exceeds the limit; a file of exactly
    // kMaxArgsFileBytes is accepted.
    if (data.size() + static_cast<size_t>(n) > kMaxArgsFileBytes) {
      ::close(fd);
      return fail("file too large");
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::vector<std::string> lines;
  size_t start = 0;
  // A last line without '\n' still counts, but a trailing '\n' adds no empty line: "a\n\nb" gives
  // "a", "", "b".
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line[0] == '#') continue;
    lines.push_back(std::move(line));
  }
  return lines;
}

ArgStream::ArgStream(const std::vector<std::string>& args) {
  for (const auto& a : args) queue_.push_back({a, false});
}

Result<std::optional<std::string>> ArgStream::Next() {
  while (!queue_.empty()) {
    Arg a = std::move(queue_.front());
    queue_.pop_front();
    if (a.literal || a.text.empty() || a.text[0] != '@') {
      return std::optional<std::string>(std::move(a.text));
    }
    auto lines = ReadArgsFile(a.text.substr(1));
    if (!lines.ok()) return lines.error();
    // Pushed in reverse onto the front so the file's first line comes next, ahead of the arguments
    // that followed "@path".
    for (auto it = lines->rbegin(); it != lines->rend(); ++it) {
      queue_.push_front({std::move(*it), true});
    }
  }
  return std::optional<std::string>();
}

std::vector<std::string> ArgStream::Rest() {
  std::vector<std::string> out;
  for (auto& a : queue_) out.push_back(std::move(a.text));
  queue_.clear();
  return out;
}

}  // namespace sg::flags::detail
