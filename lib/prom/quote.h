#pragma once

// The quoted form in which error messages show names and label values.

#include <string>
#include <string_view>

namespace sg::prom {

/// The "%q" form of a text: double-quoted, with backslash escapes for quotes, backslashes,
/// control characters (C0 and DEL as \n, \r, \t or \xNN; C1 as \uNNNN), the line and paragraph
/// separators U+2028 and U+2029 (\uNNNN), and bytes that are not valid UTF-8 (\xNN).
std::string Quote(std::string_view s);

}  // namespace sg::prom
