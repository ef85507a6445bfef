#pragma once

// A reader of the text exposition format 0.0.4 for tests: turns a body back into families, so
// that a test can compare what was written with what a scraper would read.

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace sg::testutil {

struct TextSample {
  std::string name;
  /// Label pairs in the order written, values unescaped.
  std::vector<std::pair<std::string, std::string>> labels;
  double value = 0;
  std::optional<int64_t> timestamp;
};

struct TextFamily {
  std::string name;
  std::string help;  // unescaped; empty without a HELP line
  std::string type;  // "untyped" without a TYPE line
  bool hasHelp = false, hasType = false;
  std::vector<TextSample> samples;
};

namespace text_internal {

inline bool IsNameStart(char c, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
}
inline bool IsNameChar(char c, bool colon) {
  return IsNameStart(c, colon) || (c >= '0' && c <= '9');
}

// Reads a metric name (`colon`) or a label name at the start of `s`; empty when there is none.
inline std::string_view ReadName(std::string_view& s, bool colon) {
  if (s.empty() || !IsNameStart(s[0], colon)) return {};
  size_t n = 1;
  while (n < s.size() && IsNameChar(s[n], colon)) ++n;
  std::string_view name = s.substr(0, n);
  s.remove_prefix(n);
  return name;
}

inline void SkipBlanks(std::string_view& s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
}

inline bool EqualsNoCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A sample value: a decimal float or Inf with an optional sign, or NaN; the words in any case.
inline std::optional<double> ReadValue(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualsNoCase(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (EqualsNoCase(body, "inf") || EqualsNoCase(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // from_chars would also take the words after the sign, and a second sign.
  if (body.empty() || !(body[0] == '.' || (body[0] >= '0' && body[0] <= '9'))) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return negative ? -v : v;
}

// Unescapes a HELP text (\\ and \n) or, with `quotes`, a label value (also \"). nullopt for any
// other escape and for a trailing backslash.
inline std::optional<std::string> Unescape(std::string_view s, bool quotes) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    if (s[i] == '\\') {
      out += '\\';
    } else if (s[i] == 'n') {
      out += '\n';
    } else if (quotes && s[i] == '"') {
      out += '"';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace text_internal

/// Parses `body` in the text format 0.0.4. Every line ends in a line feed. "# HELP <name> <text>"
/// and "# TYPE <name> <type>" lines open a family (at most one of each per name, both before its
/// samples); other "#" lines are comments. A sample line is `name{label="value",...} value
/// [timestamp]`, and a sample whose name is not the open family's opens an untyped family of its
/// own. Errors name the 1-based line and what is wrong with it.
inline Result<std::vector<TextFamily>> ParseTextExposition(std::string_view body) {
  using namespace text_internal;
  std::vector<TextFamily> families;
  std::vector<std::string> names;  // every family name seen, to refuse a second family
  auto open = [&](std::string_view name) -> TextFamily* {
    if (!families.empty() && families.back().name == name) return &families.back();
    for (const auto& n : names) {
      if (n == name) return nullptr;
    }
    names.emplace_back(name);
    families.emplace_back();
    families.back().name = std::string(name);
    families.back().type = "untyped";
    return &families.back();
  };
  size_t lineNo = 0;
  while (!body.empty()) {
    ++lineNo;
    const size_t lf = body.find('\n');
    auto fail = [&](std::string_view what) {
      return Error("line " + std::to_string(lineNo) + ": " + std::string(what));
    };
    if (lf == std::string_view::npos) return fail("no line feed at the end");
    std::string_view line = body.substr(0, lf);
    body.remove_prefix(lf + 1);

    if (line.starts_with('#')) {
      std::string_view rest = line.substr(1);
      SkipBlanks(rest);
      const bool help = rest.starts_with("HELP "), type = rest.starts_with("TYPE ");
      if (!help && !type) continue;  // a comment
      rest.remove_prefix(5);
      SkipBlanks(rest);
      const std::string_view name = ReadName(rest, true);
      if (name.empty()) return fail("no metric name");
      if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return fail("bad metric name");
      TextFamily* f = open(name);
      if (f == nullptr) return fail("a second family named " + std::string(name));
      if (!f->samples.empty()) return fail("HELP or TYPE after the samples");
      if (help) {
        if (f->hasHelp) return fail("a second HELP line");
        // One blank separates the name from the text, which keeps any further blanks.
        if (!rest.empty()) rest.remove_prefix(1);
        auto text = Unescape(rest, false);
        if (!text) return fail("bad escape in the help text");
        f->help = std::move(*text);
        f->hasHelp = true;
      } else {
        SkipBlanks(rest);
        if (rest != "counter" && rest != "gauge" && rest != "untyped" && rest != "summary" &&
            rest != "histogram") {
          return fail("unknown type");
        }
        if (f->hasType) return fail("a second TYPE line");
        f->type = std::string(rest);
        f->hasType = true;
      }
      continue;
    }

    SkipBlanks(line);
    if (line.empty()) continue;
    TextSample sample;
    const std::string_view name = ReadName(line, true);
    if (name.empty()) return fail("no metric name");
    sample.name = std::string(name);
    const size_t afterName = line.size();
    SkipBlanks(line);
    bool blank = line.size() < afterName;
    if (line.starts_with('{')) {
      line.remove_prefix(1);
      while (true) {
        SkipBlanks(line);
        if (line.starts_with('}')) break;
        const std::string_view label = ReadName(line, false);
        if (label.empty()) return fail("bad label name");
        SkipBlanks(line);
        if (!line.starts_with("=\"")) return fail("no =\" after a label name");
        line.remove_prefix(2);
        size_t end = 0;
        while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
        if (end >= line.size()) return fail("unterminated label value");
        auto value = Unescape(line.substr(0, end), true);
        if (!value) return fail("bad escape in a label value");
        for (const auto& [k, v] : sample.labels) {
          if (k == label) return fail("label " + std::string(label) + " twice");
        }
        sample.labels.emplace_back(std::string(label), std::move(*value));
        line.remove_prefix(end + 1);
        SkipBlanks(line);
        if (line.starts_with(',')) {
          line.remove_prefix(1);
        } else if (!line.starts_with('}')) {
          return fail("no , or } after a label value");
        }
      }
      line.remove_prefix(1);
      blank = line.starts_with(' ') || line.starts_with('\t');
      SkipBlanks(line);
    }
    if (!blank) return fail("no blank before the value");
    const size_t end = line.find_first_of(" \t");
    const auto value = ReadValue(line.substr(0, end));
    if (!value) return fail("bad value");
    sample.value = *value;
    if (end != std::string_view::npos) {
      std::string_view ts = line.substr(end);
      SkipBlanks(ts);
      if (!ts.empty()) {
        int64_t t = 0;
        const auto [tsEnd, ec] = std::from_chars(ts.data(), ts.data() + ts.size(), t);
        if (ec != std::errc() || tsEnd != ts.data() + ts.size()) return fail("bad timestamp");
        sample.timestamp = t;
      }
    }
    TextFamily* f = open(name);
    if (f == nullptr) return fail("a second family named " + std::string(name));
    f->samples.push_back(std::move(sample));
  }
  return families;
}

}  // namespace sg::testutil
