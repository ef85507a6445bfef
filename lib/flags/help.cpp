// The help layouts: the help text in two columns wrapped to the terminal, and the man page.

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "flags/flags.h"

namespace sg::flags {
namespace {

// Help entries whose left column is wider than this put their help text on the next line.
constexpr size_t kMaxInlineLeft = 30;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// What stands after "=" for a flag that takes a value: its default (a text's in double quotes),
// else its name in capitals.
std::string ValuePlaceholder(const FlagClause& f) {
  if (!f.default_text()) return Upper(f.name());
  if (f.kind() != Kind::kText) return *f.default_text();
  std::string out = "\"";
  out += *f.default_text();
  out += '"';
  return out;
}

// The sentence the long help adds after a flag's own help.
std::string LongHelpSuffix(const FlagClause& f) {
  std::string out;
  switch (f.kind()) {
    case Kind::kSwitch:
      out += " Negate with --no-";
      out += f.name();
      out += '.';
      break;
    case Kind::kText:
      break;
    case Kind::kDuration:
      out += " A duration such as 500ms, 1s or 1h30m.";
      break;
    case Kind::kInteger:
      out += " A number; any fraction is dropped.";
      break;
  }
  if (f.hidden()) out += " (Hidden.)";
  return out;
}

// Greedy word wrap of `text` to `width` columns; a word longer than the width stands alone.
std::vector<std::string> Wrap(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j == i) break;
    std::string_view word = text.substr(i, j - i);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    i = j;
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

// Roff-escapes a text for the manual page.
std::string Roff(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

int Parser::HelpWidth() const {
  if (help_width_ > 0) return help_width_;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(columns, &end, 10);
    if (errno == 0 && end != columns && *end == '\0' && n > 0 && n <= 100000) {
      return static_cast<int>(n);
    }
  }
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

std::string Parser::HelpText(bool long_form) const {
  const auto flags = Ordered(long_form);
  const bool any_short =
      std::any_of(flags.begin(), flags.end(), [](auto* f) { return f->short_ != 0; });
  // Left column: the flag's forms and its value placeholder; right column: its help.
  std::vector<std::pair<std::string, std::string>> entries;
  for (const FlagClause* f : flags) {
    std::string left;
    if (f->short_ != 0) {
      left += '-';
      left += f->short_;
      left += ", ";
    } else if (any_short) {
      left += "    ";
    }
    left += "--";
    left += f->name_;
    if (f->TakesValue()) {
      left += '=';
      left += ValuePlaceholder(*f);
    }
    std::string right = f->help_;
    if (long_form) right += LongHelpSuffix(*f);
    entries.emplace_back(std::move(left), std::move(right));
  }

  size_t column = 0;
  for (const auto& [left, right] : entries) {
    if (left.size() <= kMaxInlineLeft) column = std::max(column, left.size());
  }
  const size_t width = static_cast<size_t>(HelpWidth());
  size_t start = 2 + column + 2;
  if (width < start + 20) start = 6;  // a narrow terminal: every help text on its own lines
  const size_t text_width = width > start ? std::max<size_t>(width - start, 20) : 20;

  std::string out = "usage: ";
  out += program_;
  out += " [<flags>]\n\nFlags:\n";
  for (const auto& [left, right] : entries) {
    std::string line = "  ";
    line += left;
    if (!right.empty() && line.size() + 2 > start) {
      out += line;
      out += '\n';
      line.clear();
    }
    for (const auto& text : Wrap(right, text_width)) {
      if (text.empty()) continue;
      line.append(start - line.size(), ' ');
      out += line;
      out += text;
      out += '\n';
      line.clear();
    }
    if (!line.empty()) {
      out += line;
      out += '\n';
    }
  }
  return out;
}

std::string Parser::ManPage() const {
  const std::string program = Roff(program_);
  std::string out = ".TH \"";
  out += Upper(program_);
  out += "\" \"1\" \"\" \"";
  out += program;
  out += "\" \"User Commands\"\n";
  out += ".SH \"NAME\"\n";
  out += program;
  out += "\n.SH \"SYNOPSIS\"\n.B ";
  out += program;
  out += "\n[\\fI<flags>\\fR]\n";
  out += ".SH \"OPTIONS\"\n";
  for (const FlagClause* f : Ordered(false)) {
    out += ".TP\n";
    if (f->short_ != 0) {
      out += "\\fB\\-";
      out += Roff(std::string_view(&f->short_, 1));
      out += "\\fR, ";
    }
    out += "\\fB\\-\\-";
    out += Roff(f->name_);
    out += "\\fR";
    if (f->TakesValue()) {
      out += "=\\fI";
      out += Roff(ValuePlaceholder(*f));
      out += "\\fR";
    }
    out += '\n';
    out += Roff(f->help_);
    out += '\n';
  }
  return out;
}

}  // namespace sg::flags
