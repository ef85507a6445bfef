#pragma once

// The operating system's texts for errno values.

#include <string>

namespace sg {

/// The C library's text for `err`, as it words it ("Permission denied").
/// Thread safety: may be called from any thread (unlike strerror).
std::string ErrnoMessage(int err);

/// The C library's text for `err` starting in lower case, as messages built like
/// "open /x: permission denied" want it. A text that starts with an abbreviation keeps it
/// ("RFS specific error").
/// Thread safety: may be called from any thread.
std::string ErrnoText(int err);

}  // namespace sg
