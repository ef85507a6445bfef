/*
 * Builds a double-quoted form of a string for error messages, one byte or one well-formed UTF-8
 * sequence at a time.
 */
#include "flags/quote.h"

#include "base/utf8.h"

namespace sg::flags::detail {

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A high byte that starts no valid sequence (SequenceLength gives 0) falls through to the
    // default case below.
    if (c >= 0x80) {
      if (size_t n = utf8::SequenceLength(s.substr(i)); n > 0) {
        out.append(s.substr(i, n));
        i += n;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // DEL and stray high bytes become \xhh as well: byte 0xff gives kHex[15] twice, which is
        // \xff.
        if (c < 0x20 || c >= 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace sg::flags::detail
