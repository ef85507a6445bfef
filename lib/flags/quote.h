#pragma once

// Private to lib/flags (not part of its API in flags.h): quoting of user text in error messages.

#include <string>
#include <string_view>

namespace sg::flags::detail {

// A double-quoted form of `s` for messages: printable text and well-formed UTF-8 as is, quotes
// and backslashes escaped, other bytes as \n, \r, \t or \xhh.
std::string Quote(std::string_view s);

}  // namespace sg::flags::detail
