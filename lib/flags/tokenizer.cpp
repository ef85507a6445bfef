#include "flags/tokenizer.h"

#include <utility>

#include "base/utf8.h"
#include "flags/args_file.h"

namespace sg::flags::detail {
namespace {

bool LooksLikeFlag(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// One pass over the command line; the error, once set, ends it.
class Reader {
 public:
  Reader(const Parser& parser, const FlagClause* completion, const std::vector<std::string>& args)
      : parser_(parser), completion_(completion), stream_(args) {}

  Tokens Read() && {
    while (!tokens_.error) {
      std::optional<std::string> arg = Take();
      if (!arg) break;
      if (*arg == "--") {
        std::vector<std::string> rest = stream_.Rest();
        if (!rest.empty()) tokens_.error = "unexpected " + rest.front();
        break;
      }
      if (arg->size() > 2 && arg->compare(0, 2, "--") == 0) {
        if (!ReadLong(std::string_view(*arg).substr(2))) break;
      } else if (LooksLikeFlag(*arg)) {
        ReadShort(*arg);
      } else {
        tokens_.error = "unexpected " + *arg;
      }
    }
    return std::move(tokens_);
  }

 private:
  // The next argument; nothing at the end or when an argument file cannot be read (the error is
  // then set).
  std::optional<std::string> Take() {
    auto next = stream_.Next();
    if (!next.ok()) {
      tokens_.error = next.error().message();
      return std::nullopt;
    }
    return std::move(*next);
  }

  // The value argument of the flag written as `token`, which must not look like a flag itself.
  std::optional<std::string> TakeValue(const std::string& token) {
    std::optional<std::string> value = Take();
    if (tokens_.error) return std::nullopt;
    if (!value || LooksLikeFlag(*value)) {
      tokens_.error = "expected argument for flag '" + token + "'";
      return std::nullopt;
    }
    return value;
  }

  // Reads "--<body>"; false when reading must stop.
  bool ReadLong(std::string_view body) {
    const size_t eq = body.find('=');
    const std::string name(body.substr(0, eq));
    std::optional<std::string> value;
    if (eq != std::string_view::npos) value = std::string(body.substr(eq + 1));
    const LongName found = ResolveLong(parser_, name);
    FlagClause* flag = found.flag;
    if (flag == nullptr || (found.negated && flag->TakesValue())) {
      tokens_.error = "unknown long flag '--" + name + "'";
      return false;
    }
    if (!flag->TakesValue()) {
      tokens_.occurrences.push_back({flag, found.negated, std::nullopt});
      if (value) {
        // A switch takes no value: the text after "=" is a stray positional argument.
        tokens_.error = "unexpected " + *value;
        return false;
      }
      if (flag == completion_ && !found.negated) {
        tokens_.completion_words = stream_.Rest();
        return false;
      }
      return true;
    }
    if (!value) {
      value = TakeValue("--" + name);
      if (!value) return false;
    }
    tokens_.occurrences.push_back({flag, false, std::move(value)});
    return true;
  }

  // Reads a cluster of short letters: switches, then at most one flag taking a value, which is
  // the rest of the argument or else the next argument.
  void ReadShort(const std::string& arg) {
    size_t i = 1;
    while (i < arg.size()) {
      // A multi-byte character is one letter in the message, though no flag can have it.
      size_t n = utf8::SequenceLength(std::string_view(arg).substr(i));
      if (n == 0) n = 1;
      const std::string letter = arg.substr(i, n);
      FlagClause* flag = n == 1 ? parser_.LookupShort(letter[0]) : nullptr;
      if (flag == nullptr) {
        tokens_.error = "unknown short flag '-" + letter + "'";
        return;
      }
      i += n;
      if (!flag->TakesValue()) {
        tokens_.occurrences.push_back({flag, false, std::nullopt});
        continue;
      }
      std::optional<std::string> value;
      if (i < arg.size()) {
        value = arg.substr(i);
      } else {
        value = TakeValue("-" + letter);
        if (!value) return;
      }
      tokens_.occurrences.push_back({flag, false, std::move(value)});
      return;
    }
  }

  const Parser& parser_;
  const FlagClause* completion_;
  ArgStream stream_;
  Tokens tokens_;
};

}  // namespace

LongName ResolveLong(const Parser& parser, std::string_view name) {
  if (FlagClause* flag = parser.Lookup(name); flag != nullptr) return {flag, false};
  if (name.starts_with("no-")) {
    if (FlagClause* flag = parser.Lookup(name.substr(3)); flag != nullptr) return {flag, true};
  }
  return {};
}

Tokens Tokenize(const Parser& parser, const FlagClause* completion,
                const std::vector<std::string>& args) {
  return Reader(parser, completion, args).Read();
}

}  // namespace sg::flags::detail
