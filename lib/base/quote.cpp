#include "base/quote.h"

#include "base/utf8.h"

namespace sg {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char c) {
  const char escape[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escape, sizeof escape);
}

// The letter of a control's named escape in `style`, or 0 for \xNN.
char ControlName(unsigned char c, ControlEscapes style) {
  if (style == ControlEscapes::kHex) return 0;
  switch (c) {
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      break;
  }
  if (style != ControlEscapes::kAll) return 0;
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\v':
      return 'v';
    default:
      return 0;
  }
}

// Appends the sequence at the start of `s` (lead byte from 0x80 up); returns the bytes taken.
size_t AppendHigh(std::string& out, std::string_view s, HighBytes style) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (style == HighBytes::kVerbatim) {
    out.push_back(static_cast<char>(lead));
    return 1;
  }
  char32_t rune = 0;
  const size_t n = style == HighBytes::kUtf8 ? utf8::Decode(s, &rune) : 0;
  if (n == 0) {
    AppendHexByte(out, lead);
    return 1;
  }
  // C1 controls and the Unicode line and paragraph separators break lines in some terminals and
  // log readers as surely as a line feed does.
  if (rune <= 0x9F || rune == 0x2028 || rune == 0x2029) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(rune >> shift) & 0xF];
  } else {
    out.append(s.substr(0, n));
  }
  return n;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, QuoteStyle style) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const bool high_plain = style.high == HighBytes::kVerbatim;
  while (!s.empty()) {
    // Most text needs no escape: copy each run of it at once.
    size_t run = 0;
    for (; run < s.size(); ++run) {
      const auto c = static_cast<unsigned char>(s[run]);
      if (c >= 0x80 ? !high_plain : (c < 0x20 || c == 0x7F || c == '"' || c == '\\')) break;
    }
    out.append(s.data(), run);
    s.remove_prefix(run);
    if (s.empty()) break;

    const auto c = static_cast<unsigned char>(s[0]);
    if (c >= 0x80) {
      s.remove_prefix(AppendHigh(out, s, style.high));
      continue;
    }
    s.remove_prefix(1);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (const char name = ControlName(c, style.controls); name != 0) {
      out.push_back('\\');
      out.push_back(name);
    } else {
      AppendHexByte(out, c);
    }
  }
  out.push_back('"');
}

std::string Quote(std::string_view s, QuoteStyle style) {
  std::string out;
  AppendQuoted(out, s, style);
  return out;
}

}  // namespace sg
