#pragma once

// The text format 0.0.4.

#include <cstddef>
#include <string>
#include <vector>

#include "prom/family.h"

namespace sg::prom {

/// Appends one family in the text format 0.0.4.
void AppendText(std::string& out, const Family& family);

/// Writes `family` as AppendText does into `buf` from offset `used` on and returns the end of
/// what it wrote. The size of `buf` is room, not content: it grows (doubling) when a line might
/// not fit and is never shrunk here, so a buffer reused across families is zero-filled only
/// once. Bytes of `buf` past the returned end hold nothing of meaning.
size_t WriteText(std::string& buf, size_t used, const Family& family);

/// Writes families one after another as WriteText does. The label pairs of a sample are written
/// once per response for each set of shared label values (SharedLabelValues), and copied into
/// the lines of later families whose sample in the same place has the same set and label names:
/// families of one collector mostly list the same sets in the same order.
/// Thread safety: none; one writer serves one response, whose families outlive it.
class TextWriter {
 public:
  size_t Write(std::string& buf, size_t used, const Family& family);

 private:
  // The label pairs of one sample (and the space after them): by their set of label values,
  // where they are in text_ or, in written_, in the buffer.
  struct Block {
    const std::vector<std::string>* values;
    size_t offset;
    size_t size;
  };
  std::string key_;            // the label pieces that blocks_ were written with
  std::vector<Block> blocks_;  // by the place of their sample in its family
  std::string text_;
  std::vector<Block> written_;  // the family being written: its first lines
};

}  // namespace sg::prom
