#pragma once

// Double-quoted forms of outside text for messages and logs: whatever the text holds, the quoted
// form stays on one line and shows every odd byte.

#include <string>
#include <string_view>

namespace sg {

/// How C0 controls (U+0000-U+001F) and DEL are written; whichever is chosen, the others are
/// \xNN.
enum class ControlEscapes {
  kHex,     // every one as \xNN
  kCommon,  // \n, \r and \t by name
  kAll,     // \a, \b, \f, \n, \r, \t and \v by name
};

/// How bytes from 0x80 up are written.
enum class HighBytes {
  kVerbatim,  // as they are, well-formed or not
  kHex,       // every one as \xNN
  kUtf8,      // well-formed sequences as they are, except the C1 controls (U+0080-U+009F) and
              // the line and paragraph separators U+2028 and U+2029 as \uNNNN; others as \xNN
};

/// The escapes of one quoted form. The default is the form for messages: nothing in it can
/// break a line in a terminal or a log reader.
struct QuoteStyle {
  ControlEscapes controls = ControlEscapes::kCommon;
  HighBytes high = HighBytes::kUtf8;
};

/// Appends `s` between double quotes with `"` and `\` escaped by a backslash and the rest as
/// `style` says. Hex digits are lower case.
void AppendQuoted(std::string& out, std::string_view s, QuoteStyle style = {});

/// `s` quoted as AppendQuoted writes it.
std::string Quote(std::string_view s, QuoteStyle style = {});

}  // namespace sg
