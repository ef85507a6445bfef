#pragma once

// Private to lib/flags (not part of its API in flags.h): argument files. An argument "@path"
// stands for the lines of the file at path; empty lines are arguments too, lines starting with
// '#' are comments.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace sg::flags::detail {

// An argument file larger than this is refused rather than read into memory.
inline constexpr size_t kMaxArgsFileBytes = size_t{1} << 20;

// The arguments of the file at `path`: its lines without the comments. Error:
// `failed to open arguments file "<path>": <reason>`.
Result<std::vector<std::string>> ReadArgsFile(const std::string& path);

// The arguments in order, with "@file" arguments replaced by the file's lines as they come up.
// Lines read from a file are never expanded again.
class ArgStream {
 public:
  explicit ArgStream(const std::vector<std::string>& args);

  // The next argument, after expanding any argument file in front of it; nothing at the end, an
  // error when a file cannot be read.
  Result<std::optional<std::string>> Next();

  // Takes the remaining arguments as written (none expanded).
  std::vector<std::string> Rest();

 private:
  struct Arg {
    std::string text;
    bool literal = false;  // read from a file: not expanded again
  };

  std::deque<Arg> queue_;
};

}  // namespace sg::flags::detail
