#pragma once

// Lines and white-space separated fields of what ntpq prints, shared by the readers of its peer
// table and of its variable lists, so that they agree on where a line and a field end.

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "base/utf8.h"

namespace sg::metrics {

/// Longest line, line feed included, that the reader takes.
inline constexpr size_t kMaxLineBytes = 65536;

/// The reader's complaint about a line longer than kMaxLineBytes.
inline constexpr std::string_view kTokenTooLong = "line reader: token too long";

/// The lines of a text: a line ends at a line feed, a carriage return right before it is dropped
/// with it, and a last line without line feed counts too. A line longer than kMaxLineBytes
/// (its line feed included; an unterminated last line must leave room for one) ends the reading.
/// Borrows the text.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  /// Sets `line` to the next line and returns true; false at the end or at an over-long line.
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size() || tooLong_) return false;
    const char* start = text_.data() + pos_;
    const size_t left = text_.size() - pos_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', left));
    if (lf == nullptr) {
      if (left >= kMaxLineBytes) return Refuse();
      line = std::string_view(start, left);
      pos_ = text_.size();
    } else {
      const auto length = static_cast<size_t>(lf - start);
      if (length + 1 > kMaxLineBytes) return Refuse();
      line = std::string_view(start, length);
      pos_ += length + 1;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  /// True once a line was too long; the lines before it were handed out.
  bool TooLong() const { return tooLong_; }

 private:
  bool Refuse() {
    tooLong_ = true;
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool tooLong_ = false;
};

/// Length of the white space at `s[i]`: ASCII decided inline, the rest by utf8::SpaceLength.
inline size_t SpaceAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return IsSpace(static_cast<char>(c)) ? 1 : 0;
  return utf8::SpaceLength(s.substr(i));
}

/// Splits `line` at runs of white space (ASCII and Unicode), stopping after `fields.size()`
/// fields. Returns the count found.
template <size_t N>
size_t SplitFields(std::string_view line, std::array<std::string_view, N>& fields) {
  size_t count = 0;
  size_t i = 0;
  while (i < line.size() && count < N) {
    size_t sp;
    while (i < line.size() && (sp = SpaceAt(line, i)) > 0) i += sp;
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size()) {
      // Printable ASCII, most of every field, is never white space.
      const auto c = static_cast<unsigned char>(line[i]);
      if (c > ' ' && c < 0x80) {
        ++i;
        continue;
      }
      if (SpaceAt(line, i) > 0) break;
      ++i;
    }
    fields[count++] = line.substr(start, i - start);
  }
  return count;
}

}  // namespace sg::metrics
