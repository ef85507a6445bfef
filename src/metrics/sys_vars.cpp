#include "metrics/sys_vars.h"

#include "base/ascii.h"
#include "metrics/ntpq_text.h"

namespace sg::metrics {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Printable ASCII without blanks, quotes or "=": what ntpq prints as a variable's name.
bool IsName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c <= ' ' || c > '~' || c == '"' || c == '=') return false;
  }
  return true;
}

// The pieces of one line between commas that stand outside double quotes.
template <typename F>
void ForEachPiece(std::string_view line, F&& f) {
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ',' && !quoted) {
      f(line.substr(start, i - start));
      start = i + 1;
    }
  }
  f(line.substr(start));
}

// "associd=0 status=0615 leap_none, ..." -> "0615".
std::string StatusWord(std::string_view line) {
  const size_t at = line.find(" status=");
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + 8);
  size_t end = 0;
  while (end < rest.size() && !IsSpace(rest[end]) && rest[end] != ',') ++end;
  return std::string(rest.substr(0, end));
}

}  // namespace

Result<SystemVariables> ParseSystemVariables(std::string_view text) {
  SystemVariables vars;
  LineReader reader(text);
  bool first = true;
  for (std::string_view line; reader.Next(line);) {
    if (first && line.starts_with("associd=")) {
      vars.status = StatusWord(line);
      first = false;
      continue;
    }
    first = false;
    // The pair that a piece without "=" continues; none at the start of a line.
    std::string* open = nullptr;
    ForEachPiece(line, [&](std::string_view piece) {
      const std::string_view trimmed = Trim(piece);
      if (trimmed.empty()) return;
      const size_t eq = trimmed.find('=');
      const size_t quote = trimmed.find('"');
      if (eq == std::string_view::npos || quote < eq) {
        if (open != nullptr) {
          *open += ',';
          // As printed, the blanks after the comma included.
          while (!piece.empty() && IsSpace(piece.back())) piece.remove_suffix(1);
          *open += piece;
        }
        return;
      }
      open = nullptr;
      const std::string_view name = Trim(trimmed.substr(0, eq));
      std::string_view value = Trim(trimmed.substr(eq + 1));
      if (!IsName(name)) return;
      if (value.starts_with('"')) {
        if (value.size() < 2 || !value.ends_with('"')) return;
        value = value.substr(1, value.size() - 2);
        vars.values.insert_or_assign(std::string(name), std::string(value));
        return;
      }
      auto [it, added] = vars.values.insert_or_assign(std::string(name), std::string(value));
      // Only text with blanks in it, such as a date, goes on after a comma; a lone word after a
      // number is the start of a pair cut short.
      if (value.find(' ') != std::string_view::npos) open = &it->second;
    });
  }
  if (reader.TooLong()) return Error("error scanning ntpq output: " + std::string(kTokenTooLong));
  return vars;
}

}  // namespace sg::metrics
