#include "flags/flags.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <set>
#include <utility>

#include "base/utf8.h"

namespace sg::flags {
namespace {

// An argument file larger than this is refused rather than read into memory.
constexpr size_t kMaxArgsFileBytes = size_t{1} << 20;
// Help entries whose left column is wider than this put their help text on the next line.
constexpr size_t kMaxInlineLeft = 30;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "flags: %s\n", what.c_str());
  std::abort();
}

// A double-quoted form of `s` for messages: printable text as is, other bytes escaped.
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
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

bool IsDigit(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Checks the floating-point literal syntax: [+-] then inf/infinity/nan, a decimal number with an
// optional fraction and exponent, or a hexadecimal mantissa with a binary exponent; underscores
// only between digits (or after the 0x prefix). Returns the text without sign and underscores in
// `clean` (sign kept), or false.
bool CheckFloatSyntax(std::string_view s, std::string& clean, bool& special) {
  clean.clear();
  special = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
  std::string_view body = s.substr(i);
  if (EqualsFold(body, "inf") || EqualsFold(body, "infinity") ||
      (i == 0 && EqualsFold(body, "nan"))) {
    special = true;
    clean += body;
    return true;
  }
  bool hex = false;
  char prev = '^';  // '^' start, '0' digit or base prefix, '_' underscore, '!' other
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    hex = true;
    clean += "0x";
    i += 2;
    prev = '0';
  }
  bool digits = false;
  bool dot = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (prev != '0') return false;
      prev = '_';
      continue;
    }
    if (IsDigit(c, hex)) {
      digits = true;
      prev = '0';
    } else if (c == '.' && !dot) {
      if (prev == '_') return false;
      dot = true;
      prev = '!';
    } else {
      break;
    }
    clean += c;
  }
  if (!digits || prev == '_') return false;
  if (i < s.size()) {
    const char e = s[i];
    if (hex ? (e != 'p' && e != 'P') : (e != 'e' && e != 'E')) return false;
    clean += e;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    bool exp_digits = false;
    prev = '^';
    for (; i < s.size(); ++i) {
      if (s[i] == '_') {
        if (prev != '0') return false;
        prev = '_';
        continue;
      }
      if (!IsDigit(s[i], false)) return false;
      exp_digits = true;
      prev = '0';
      clean += s[i];
    }
    if (!exp_digits || prev == '_') return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its binary exponent
  }
  return true;
}

Result<int64_t> ParseInteger(std::string_view s) {
  auto fail = [&](const char* what) {
    return Error("strconv.ParseFloat: parsing " + Quote(s) + ": " + what);
  };
  std::string clean;
  bool special = false;
  if (!CheckFloatSyntax(s, clean, special)) return fail("invalid syntax");
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  errno = 0;
  char* end = nullptr;
  const double v = strtod_l(clean.c_str(), &end, c_locale);
  if (end != clean.c_str() + clean.size()) return fail("invalid syntax");
  if (!special && std::isinf(v)) return fail("value out of range");
  // Truncation toward zero; out-of-range values saturate, NaN gives 0.
  if (std::isnan(v)) return int64_t{0};
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (v < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

bool LooksLikeFlag(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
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

// A shell identifier made from the program name, for the completion function.
std::string ShellIdentifier(std::string_view program) {
  std::string out = "_";
  for (char c : program) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += ok ? c : '_';
  }
  return out + "_complete";
}

// The program name as one single-quoted shell word.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// One argument of the command line; lines read from an argument file are never expanded again.
struct Arg {
  std::string text;
  bool literal = false;
};

// The arguments in order, with "@file" arguments replaced by the file's lines as they come up.
class ArgStream {
 public:
  explicit ArgStream(const std::vector<std::string>& args) {
    for (const auto& a : args) queue_.push_back({a, false});
  }

  bool Empty() const { return queue_.empty(); }

  // Takes the next argument, expanding an argument file first. False with `error` set when the
  // file cannot be read; false with no error at the end.
  bool Next(std::string& out, std::optional<std::string>& error) {
    while (!queue_.empty()) {
      Arg a = std::move(queue_.front());
      queue_.pop_front();
      if (a.literal || a.text.empty() || a.text[0] != '@') {
        out = std::move(a.text);
        return true;
      }
      auto lines = ReadArgsFile(a.text.substr(1));
      if (!lines.ok()) {
        error = lines.error().message();
        return false;
      }
      for (auto it = lines->rbegin(); it != lines->rend(); ++it) {
        queue_.push_front({std::move(*it), true});
      }
    }
    return false;
  }

  // Puts an argument back in front, as taken (no further expansion).
  void PushBack(std::string text) { queue_.push_front({std::move(text), true}); }

  // The remaining arguments as written.
  std::vector<std::string> Rest() {
    std::vector<std::string> out;
    for (auto& a : queue_) out.push_back(std::move(a.text));
    queue_.clear();
    return out;
  }

 private:
  static Result<std::vector<std::string>> ReadArgsFile(const std::string& path) {
    auto fail = [&](const std::string& why) {
      return Error("failed to open arguments file " + Quote(path) + ": " + why);
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    std::string data;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        return fail(std::strerror(e));
      }
      if (n == 0) break;
      if (data.size() + static_cast<size_t>(n) > kMaxArgsFileBytes) {
        ::close(fd);
        return fail("file too large");
      }
      data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < data.size()) {
      size_t end = data.find('\n', start);
      if (end == std::string::npos) end = data.size();
      std::string line = data.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line[0] == '#') continue;
      lines.push_back(std::move(line));
    }
    return lines;
  }

  std::deque<Arg> queue_;
};

struct Occurrence {
  FlagClause* flag;
  bool negated;
  std::optional<std::string> value;
};

}  // namespace

// ---- FlagClause ----

FlagClause::FlagClause(std::string name, std::string help, int index)
    : name_(std::move(name)), help_(std::move(help)), index_(index) {}

FlagClause& FlagClause::Short(char letter) {
  short_ = letter;
  return *this;
}
FlagClause& FlagClause::Default(std::string text) {
  default_ = std::move(text);
  return *this;
}
FlagClause& FlagClause::Hidden() {
  hidden_ = true;
  return *this;
}
FlagClause& FlagClause::Rank(int rank) {
  rank_ = rank;
  return *this;
}
const bool& FlagClause::Bool() {
  kind_ = Kind::kSwitch;
  return bool_;
}
const std::string& FlagClause::String() {
  kind_ = Kind::kText;
  return text_;
}
const duration::Duration& FlagClause::Duration() {
  kind_ = Kind::kDuration;
  return duration_;
}
const int64_t& FlagClause::Int64() {
  kind_ = Kind::kInteger;
  return integer_;
}

// ---- Parser ----

Parser::Parser(std::string program) : program_(std::move(program)) {
  help_ = &Flag("help", "Show context-sensitive help (also try --help-long and --help-man).");
  help_->Bool();
  help_long_ = &Flag("help-long", "Generate long help.").Hidden();
  help_long_->Bool();
  help_man_ = &Flag("help-man", "Generate a man page.").Hidden();
  help_man_->Bool();
  completion_bash_ =
      &Flag("completion-bash", "Output possible completions for the given args.").Hidden();
  completion_bash_->Bool();
  completion_script_bash_ =
      &Flag("completion-script-bash", "Generate completion script for bash.").Hidden();
  completion_script_bash_->Bool();
  completion_script_zsh_ =
      &Flag("completion-script-zsh", "Generate completion script for ZSH.").Hidden();
  completion_script_zsh_->Bool();
}

FlagClause& Parser::Flag(std::string name, std::string help) {
  if (name.empty() || Lookup(name) != nullptr) Broken("flag '" + name + "' declared twice");
  flags_.push_back(std::make_unique<FlagClause>(std::move(name), std::move(help),
                                                static_cast<int>(flags_.size())));
  return *flags_.back();
}

FlagClause* Parser::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name_ == name) return f.get();
  }
  return nullptr;
}

std::vector<const FlagClause*> Parser::Ordered(bool include_hidden) const {
  std::vector<const FlagClause*> out;
  for (const auto& f : flags_) {
    if (include_hidden || !f->hidden_) out.push_back(f.get());
  }
  std::stable_sort(out.begin(), out.end(), [](const FlagClause* a, const FlagClause* b) {
    return a->rank_ != b->rank_ ? a->rank_ < b->rank_ : a->index_ < b->index_;
  });
  return out;
}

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

Outcome Parser::Evaluate(const std::vector<std::string>& args) {
  // Letters must be unique among the declared flags; checked here, once all are declared.
  {
    std::set<char> letters;
    for (const auto& f : flags_) {
      if (f->short_ != 0 && !letters.insert(f->short_).second) {
        Broken(std::string("short flag '-") + f->short_ + "' declared twice");
      }
    }
  }
  for (auto& f : flags_) {
    f->bool_ = false;
    f->text_.clear();
    f->duration_ = duration::Duration(0);
    f->integer_ = 0;
  }

  // Reading.
  std::vector<Occurrence> occurrences;
  std::optional<std::string> read_error;
  std::optional<std::vector<std::string>> completion_words;
  ArgStream stream(args);

  // Takes the value argument of a flag that needs one.
  auto take_value = [&](const std::string& token, std::optional<std::string>& value) {
    std::string next;
    if (!stream.Next(next, read_error)) {
      if (!read_error) read_error = "expected argument for flag '" + token + "'";
      return false;
    }
    if (LooksLikeFlag(next)) {
      stream.PushBack(std::move(next));
      read_error = "expected argument for flag '" + token + "'";
      return false;
    }
    value = std::move(next);
    return true;
  };

  std::string arg;
  while (!read_error && stream.Next(arg, read_error)) {
    if (arg == "--") {
      auto rest = stream.Rest();
      if (!rest.empty()) read_error = "unexpected " + rest.front();
      break;
    }
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const std::string body = arg.substr(2);
      const size_t eq = body.find('=');
      const std::string name = body.substr(0, eq);
      std::optional<std::string> value;
      if (eq != std::string::npos) value = body.substr(eq + 1);
      FlagClause* flag = Lookup(name);
      bool negated = false;
      if (flag == nullptr && name.compare(0, 3, "no-") == 0) {
        FlagClause* base = Lookup(std::string_view(name).substr(3));
        if (base != nullptr && !base->TakesValue()) {
          flag = base;
          negated = true;
        }
      }
      if (flag == nullptr) {
        read_error = "unknown long flag '--" + name + "'";
        break;
      }
      if (!flag->TakesValue()) {
        occurrences.push_back({flag, negated, std::nullopt});
        if (value) {
          // A switch takes no value: the text after "=" is a stray positional argument.
          read_error = "unexpected " + *value;
          break;
        }
        if (flag == completion_bash_ && !negated) {
          completion_words = stream.Rest();
          break;
        }
        continue;
      }
      if (!value && !take_value("--" + name, value)) break;
      occurrences.push_back({flag, false, std::move(value)});
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      size_t i = 1;
      while (i < arg.size()) {
        size_t n = utf8::SequenceLength(std::string_view(arg).substr(i));
        if (n == 0) n = 1;
        const std::string letter = arg.substr(i, n);
        FlagClause* flag = nullptr;
        if (n == 1) {
          for (const auto& f : flags_) {
            if (f->short_ != 0 && f->short_ == letter[0]) flag = f.get();
          }
        }
        if (flag == nullptr) {
          read_error = "unknown short flag '-" + letter + "'";
          break;
        }
        i += n;
        if (!flag->TakesValue()) {
          occurrences.push_back({flag, false, std::nullopt});
          continue;
        }
        std::optional<std::string> value;
        if (i < arg.size()) {
          value = arg.substr(i);
        } else if (!take_value("-" + letter, value)) {
          break;
        }
        occurrences.push_back({flag, false, std::move(value)});
        break;
      }
      continue;
    }
    read_error = "unexpected " + arg;
  }

  // Defaults, then the given values in command-line order.
  std::optional<std::string> convert_error;
  auto convert = [&](FlagClause& f, const std::string& text) {
    switch (f.kind_) {
      case Kind::kSwitch:
        break;
      case Kind::kText:
        f.text_ = text;
        break;
      case Kind::kDuration: {
        auto d = duration::Parse(text);
        if (!d.ok()) return std::optional<std::string>(d.error().message());
        f.duration_ = *d;
        break;
      }
      case Kind::kInteger: {
        auto n = ParseInteger(text);
        if (!n.ok()) return std::optional<std::string>(n.error().message());
        f.integer_ = *n;
        break;
      }
    }
    return std::optional<std::string>();
  };
  std::set<const FlagClause*> given;
  for (const auto& o : occurrences) given.insert(o.flag);
  for (auto& f : flags_) {
    if (given.count(f.get()) != 0 || !f->default_) continue;
    if (f->kind_ == Kind::kSwitch) {
      f->bool_ = *f->default_ == "true";
    } else if (auto e = convert(*f, *f->default_); e && !convert_error) {
      convert_error = e;
    }
  }
  std::set<const FlagClause*> seen;
  for (const auto& o : occurrences) {
    if (convert_error) break;
    if (!seen.insert(o.flag).second) {
      convert_error = "flag '" + o.flag->name_ + "' cannot be repeated";
      break;
    }
    if (o.flag->kind_ == Kind::kSwitch) {
      o.flag->bool_ = !o.negated;
    } else {
      convert_error = convert(*o.flag, *o.value);
    }
  }

  // Generators take effect whatever else went wrong; the first one read wins.
  Outcome outcome;
  for (const auto& o : occurrences) {
    if (o.negated) continue;
    if (o.flag == help_long_) {
      outcome.out = HelpText(true);
    } else if (o.flag == help_man_) {
      outcome.out = ManPage();
    } else if (o.flag == completion_bash_) {
      outcome.out = CompletionCandidates(completion_words.value_or(std::vector<std::string>{}));
    } else if (o.flag == completion_script_bash_) {
      outcome.out = BashCompletionScript();
    } else if (o.flag == completion_script_zsh_) {
      outcome.out = ZshCompletionScript();
    } else {
      continue;
    }
    outcome.exit_code = 0;
    return outcome;
  }

  auto report = [&](const std::string& message) {
    outcome.err = program_ + ": error: " + message + ", try --help\n";
    outcome.exit_code = 1;
    return outcome;
  };
  if (read_error) return report(*read_error);
  for (const auto& o : occurrences) {
    if (o.flag == help_ && !o.negated) {
      outcome.err = HelpText(false);
      outcome.exit_code = 0;
      return outcome;
    }
  }
  if (convert_error) return report(*convert_error);
  return outcome;
}

void Parser::Parse() {
  Outcome outcome = Evaluate(args_);
  if (!outcome.out.empty()) {
    std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
    std::fflush(stdout);
  }
  if (!outcome.err.empty()) {
    std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
    std::fflush(stderr);
  }
  if (outcome.exit_code) std::exit(*outcome.exit_code);
}

// ---- Help and generators ----

std::string Parser::HelpText(bool long_form) const {
  const auto flags = Ordered(long_form);
  const bool any_short =
      std::any_of(flags.begin(), flags.end(), [](auto* f) { return f->short_ != 0; });
  std::vector<std::pair<std::string, std::string>> entries;
  for (const FlagClause* f : flags) {
    std::string left = f->short_ != 0 ? std::string("-") + f->short_ + ", --" + f->name_
                                      : (any_short ? "    --" : "--") + f->name_;
    if (f->TakesValue()) {
      left += '=';
      if (!f->default_) {
        left += Upper(f->name_);
      } else if (f->kind_ == Kind::kText) {
        left += '"' + *f->default_ + '"';
      } else {
        left += *f->default_;
      }
    }
    std::string right = f->help_;
    if (long_form) {
      switch (f->kind_) {
        case Kind::kSwitch:
          right += " Negate with --no-" + f->name_ + ".";
          break;
        case Kind::kText:
          break;
        case Kind::kDuration:
          right += " A duration such as 500ms, 1s or 1h30m.";
          break;
        case Kind::kInteger:
          right += " A number; any fraction is dropped.";
          break;
      }
      if (f->hidden_) right += " (Hidden.)";
    }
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

  std::string out = "usage: " + program_ + " [<flags>]\n\nFlags:\n";
  for (const auto& [left, right] : entries) {
    std::string line = "  " + left;
    if (!right.empty() && line.size() + 2 > start) {
      out += line + "\n";
      line.clear();
    }
    for (const auto& text : Wrap(right, text_width)) {
      if (text.empty()) continue;
      line.append(start - line.size(), ' ');
      out += line + text + "\n";
      line.clear();
    }
    if (!line.empty()) out += line + "\n";
  }
  return out;
}

std::string Parser::ManPage() const {
  std::string out;
  out +=
      ".TH \"" + Upper(program_) + "\" \"1\" \"\" \"" + Roff(program_) + "\" \"User Commands\"\n";
  out += ".SH \"NAME\"\n" + Roff(program_) + "\n";
  out += ".SH \"SYNOPSIS\"\n.B " + Roff(program_) + "\n[\\fI<flags>\\fR]\n";
  out += ".SH \"OPTIONS\"\n";
  for (const FlagClause* f : Ordered(false)) {
    // Pieces are appended one by one: g++ 12 at -O3 takes a literal put in front of a temporary
    // string for an overlapping copy (a false -Wrestrict alarm).
    out += ".TP\n";
    if (f->short_ != 0) {
      out += "\\fB\\-";
      out += Roff(std::string(1, f->short_));
      out += "\\fR, ";
    }
    out += "\\fB\\-\\-";
    out += Roff(f->name_);
    out += "\\fR";
    if (f->TakesValue()) {
      std::string placeholder = !f->default_              ? Upper(f->name_)
                                : f->kind_ == Kind::kText ? '"' + *f->default_ + '"'
                                                          : *f->default_;
      out += "=\\fI";
      out += Roff(placeholder);
      out += "\\fR";
    }
    out += '\n';
    out += Roff(f->help_);
    out += '\n';
  }
  return out;
}

std::string Parser::BashCompletionScript() const {
  const std::string fn = ShellIdentifier(program_);
  return "# bash completion for " + program_ +
         "; load it with:\n"
         "#   source <(" +
         program_ + " --completion-script-bash)\n" + fn +
         "() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]}\n"
         "  [[ $cur == = ]] && cur=\n"
         "  local IFS=$'\\n'\n"
         "  local candidates\n"
         "  candidates=$(\"${COMP_WORDS[0]}\" --completion-bash \"${COMP_WORDS[@]:1:COMP_CWORD}\" "
         "2>/dev/null)\n"
         "  if [[ -n $candidates ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$candidates\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o default -F " +
         fn + " " + ShellQuote(program_) + "\n";
}

std::string Parser::ZshCompletionScript() const {
  const std::string fn = ShellIdentifier(program_);
  return "#compdef " + program_ +
         "\n"
         "# zsh completion for " +
         program_ +
         "; load it with:\n"
         "#   source <(" +
         program_ + " --completion-script-zsh)\n" + fn +
         "() {\n"
         "  if [[ $PREFIX == --*=* ]]; then\n"
         "    compset -P '*='\n"
         "    _files\n"
         "    return\n"
         "  fi\n"
         "  local -a candidates\n"
         "  candidates=(${(f)\"$(\"${words[1]}\" --completion-bash \"${(@)words[2,CURRENT]}\" "
         "2>/dev/null)\"})\n"
         "  if (( ${#candidates} )); then\n"
         "    compadd -- \"${candidates[@]}\"\n"
         "  else\n"
         "    _files\n"
         "  fi\n"
         "}\n"
         // Installed in fpath, this file is the body of the autoloaded _<program>: complete now.
         "if [[ ${funcstack[1]} == " +
         ShellQuote("_" + program_) + " ]]; then\n  " + fn +
         " \"$@\"\n"
         "  return\n"
         "fi\n"
         "(( $+functions[compdef] )) || { autoload -Uz compinit && compinit; }\n"
         "compdef " +
         fn + " " + ShellQuote(program_) + "\n";
}

std::string Parser::CompletionCandidates(const std::vector<std::string>& raw) const {
  // Bash splits "--config=/x" at "=" into three words; put them back together.
  std::vector<std::string> words;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == "=" && !words.empty()) {
      words.back() += "=";
      if (i + 1 < raw.size()) words.back() += raw[++i];
      continue;
    }
    words.push_back(raw[i]);
  }
  const std::string cur = words.empty() ? "" : words.back();
  if (cur.compare(0, 2, "--") == 0 && cur.find('=') != std::string::npos) return "";

  // Which flags are used already, and whether the word before the current one wants a value.
  std::set<const FlagClause*> used;
  bool wants_value = false;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    wants_value = false;
    if (w.compare(0, 2, "--") == 0 && w.size() > 2) {
      const std::string name = w.substr(2, w.find('=') - 2);
      const FlagClause* f = Lookup(name);
      if (f == nullptr && name.compare(0, 3, "no-") == 0) f = Lookup(name.substr(3));
      if (f != nullptr) {
        used.insert(f);
        wants_value = f->TakesValue() && w.find('=') == std::string::npos;
      }
    } else if (w.size() > 1 && w[0] == '-') {
      for (size_t k = 1; k < w.size(); ++k) {
        const FlagClause* f = nullptr;
        for (const auto& g : flags_) {
          if (g->short_ != 0 && g->short_ == w[k]) f = g.get();
        }
        if (f == nullptr) break;
        used.insert(f);
        if (f->TakesValue()) {
          wants_value = k + 1 == w.size();
          break;
        }
      }
    }
  }
  if (wants_value) return "";

  std::string out;
  const bool negations = cur.compare(0, 4, "--no") == 0;
  for (const FlagClause* f : Ordered(false)) {
    if (used.count(f) != 0) continue;
    for (const std::string& candidate :
         {"--" + f->name_,
          negations && !f->TakesValue() && f != help_ ? "--no-" + f->name_ : std::string()}) {
      if (!candidate.empty() && candidate.compare(0, cur.size(), cur) == 0) {
        out += candidate + "\n";
      }
    }
  }
  return out;
}

// ---- The process-wide parser ----

Parser& CommandLine() {
  static Parser& parser = *new Parser();
  return parser;
}

void SetProcessArgs(int argc, char** argv) {
  Parser& p = CommandLine();
  std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  if (const size_t slash = program.rfind('/'); slash != std::string::npos) {
    program = program.substr(slash + 1);
  }
  p.SetProgram(std::move(program));
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  p.SetArgs(std::move(args));
}

}  // namespace sg::flags
