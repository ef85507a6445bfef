#pragma once

// The text format 0.0.4.

#include <cstddef>
#include <string>

#include "prom/family.h"

namespace sg::prom {

/// Appends one family in the text format 0.0.4.
void AppendText(std::string& out, const Family& family);

/// Writes `family` as AppendText does into `buf` from offset `used` on and returns the end of
/// what it wrote. The size of `buf` is room, not content: it grows (doubling) when a line might
/// not fit and is never shrunk here, so a buffer reused across families is zero-filled only
/// once. Bytes of `buf` past the returned end hold nothing of meaning.
size_t WriteText(std::string& buf, size_t used, const Family& family);

}  // namespace sg::prom
