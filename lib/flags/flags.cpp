// The parser: declarations, and the evaluation of a command line in its steps (reading, defaults,
// the given values, the generator flags, the outcome).

#include "flags/flags.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "flags/tokenizer.h"

namespace sg::flags {
namespace {

// Prints "flags: " and the message to standard error and aborts; the death tests match on this
// message text.
[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "flags: %s\n", what.c_str());
  std::abort();
}

}  // namespace

// Declares the six built-in flags before any other, so they lead the help in declaration order.
// Their addresses are kept so that `Evaluate` and `Generate` can recognise an occurrence by
// pointer identity. All but help are hidden, so the short help lists only --help among them.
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
  // An empty name or a name already declared (built-in ones included) aborts the process rather
  // than returning an error.
  if (name.empty() || Lookup(name) != nullptr) Broken("flag '" + name + "' declared twice");
  // The third argument is the flag's index, equal to its position in `flags_`. Each flag is held
  // by `unique_ptr`, so its address stays fixed while the vector grows; references returned here
  // and the built-in pointers therefore stay valid.
  flags_.push_back(std::make_unique<FlagClause>(std::move(name), std::move(help),
                                                static_cast<int>(flags_.size())));
  return *flags_.back();
}

// A linear, case-sensitive scan: "--File" does not find "file".
FlagClause* Parser::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name_ == name) return f.get();
  }
  return nullptr;
}

FlagClause* Parser::LookupShort(char letter) const {
  if (letter == 0) return nullptr;
  // Letters are unique once `Evaluate` has checked them; before that the last declaration wins.
  for (auto it = flags_.rbegin(); it != flags_.rend(); ++it) {
    if ((*it)->short_ == letter) return it->get();
  }
  return nullptr;
}

std::vector<const FlagClause*> Parser::Ordered(bool include_hidden) const {
  std::vector<const FlagClause*> out;
  for (const auto& f : flags_) {
    if (include_hidden || !f->hidden_) out.push_back(f.get());
  }
  return out;
}

// Resetting every flag first lets the same parser be evaluated again from a clean state; the
// declaration test evaluates twice and sees the second run override the first.
Outcome Parser::Evaluate(const std::vector<std::string>& args) {
  CheckShortLetters();
  for (auto& f : flags_) f->Reset();
  const detail::Tokens tokens = detail::Tokenize(*this, completion_bash_, args);
  // Values are set from what was read even when reading failed; the errors rank below.
  Status conversion = ApplyDefaults(tokens.occurrences);
  // Given values are applied only when every default converted. A flag that was given never gets
  // its default, so with {"--retries=abc"} the defaults for the other flags succeed and
  // `ApplyGiven` then reports abc.
  if (!conversion) conversion = ApplyGiven(tokens.occurrences);

  // Generators take effect whatever else went wrong, then a reading error, then help, then a
  // conversion error.
  if (std::optional<std::string> text = Generate(tokens)) {
    return Outcome{.exit_code = 0, .out = std::move(*text), .err = ""};
  }
  // So {"--help", "foo"} reports "unexpected foo" rather than showing help.
  if (tokens.error) return Failure(*tokens.error);
  for (const detail::Occurrence& o : tokens.occurrences) {
    // Only a non-negated occurrence asks for help. The help text goes to standard error with
    // status 0.
    if (o.flag == help_ && !o.negated) {
      return Outcome{.exit_code = 0, .out = "", .err = HelpText(false)};
    }
  }
  if (conversion) return Failure(conversion->message());
  // No exit code here, so `Parse` returns and the program carries on with the values set.
  return Outcome{};
}

void Parser::CheckShortLetters() const {
  // Checked here rather than at declaration, once every package has declared its flags.
  std::set<char> letters;
  for (const auto& f : flags_) {
    // Letter 0 means "no short form" and is skipped; `insert` reports false on the second flag
    // that uses a letter.
    if (f->short_ != 0 && !letters.insert(f->short_).second) {
      Broken(std::string("short flag '-") + f->short_ + "' declared twice");
    }
  }
}

// Flags that occur on the command line are skipped, and so are flags with no default, which keep
// their reset value.
Status Parser::ApplyDefaults(const std::vector<detail::Occurrence>& occurrences) {
  std::set<const FlagClause*> given;
  for (const auto& o : occurrences) given.insert(o.flag);
  // Every default is converted; the first failure is the one reported.
  Status first;
  for (auto& f : flags_) {
    if (given.count(f.get()) != 0 || !f->default_) continue;
    // Later defaults are still assigned after a failure, so every flag gets a value; only the
    // first error is kept.
    if (Status e = f->Assign(*f->default_); e && !first) first = std::move(e);
  }
  return first;
}

Status Parser::ApplyGiven(const std::vector<detail::Occurrence>& occurrences) {
  std::set<const FlagClause*> seen;
  for (const auto& o : occurrences) {
    // A flag counts as repeated whatever its form, so {"--verbose", "--no-verbose"} fails too. The
    // loop stops at the first error, leaving later occurrences unassigned.
    if (!seen.insert(o.flag).second) {
      return Error("flag '" + o.flag->name_ + "' cannot be repeated");
    }
    if (o.flag->kind_ == Kind::kSwitch) {
      // A switch is set straight from the occurrence's form without conversion. Every other kind
      // dereferences `value`, which the tokenizer is relied on to supply.
      o.flag->bool_ = !o.negated;
    } else if (Status e = o.flag->Assign(*o.value)) {
      return e;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Parser::Generate(const detail::Tokens& tokens) const {
  // The first generator read wins.
  for (const auto& o : tokens.occurrences) {
    if (o.negated) continue;
    if (o.flag == help_long_) return HelpText(true);
    if (o.flag == help_man_) return ManPage();
    if (o.flag == completion_bash_) {
      // When no completion words were read, the candidates are computed for an empty list.
      return CompletionCandidates(tokens.completion_words.value_or(std::vector<std::string>{}));
    }
    if (o.flag == completion_script_bash_) return BashCompletionScript();
    if (o.flag == completion_script_zsh_) return ZshCompletionScript();
  }
  return std::nullopt;
}

// With program "tool" and message "unexpected foo", this gives "tool: error: unexpected foo, try
// --help\n" and status 1.
Outcome Parser::Failure(const std::string& message) const {
  std::string err = program_;
  err += ": error: ";
  err += message;
  err += ", try --help\n";
  return Outcome{.exit_code = 1, .out = "", .err = std::move(err)};
}

void Parser::Parse() {
  Outcome outcome = Evaluate(args_);
  // Standard output is written before standard error, and each is flushed so that the text is out
  // before `std::exit`.
  if (!outcome.out.empty()) {
    std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
    std::fflush(stdout);
  }
  if (!outcome.err.empty()) {
    std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
    std::fflush(stderr);
  }
  // Status 0 (help or a generator) also ends the process here; only an outcome without a code
  // returns.
  if (outcome.exit_code) std::exit(*outcome.exit_code);
}

Parser& CommandLine() {
  // Allocated and never freed, so the parser outlives static destructors at exit. The
  // function-local static is built on the first call.
  static Parser& parser = *new Parser();
  return parser;
}

void SetProcessArgs(int argc, char** argv) {
  Parser& p = CommandLine();
  // With argc 0 or a null argv[0], the program name is empty.
  std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  if (const size_t slash = program.rfind('/'); slash != std::string::npos) {
    // For example, "/usr/bin/tool" becomes "tool"; a name without a slash is kept whole.
    program = program.substr(slash + 1);
  }
  p.SetProgram(std::move(program));
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  p.SetArgs(std::move(args));
}

}  // namespace sg::flags
