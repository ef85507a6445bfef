#pragma once

// The command-line parser: flags declared by the packages that own them, read once at start-up.
//
// This header and flag_clause.h are the API. Behind them: flags.cpp evaluates a command line in
// steps, reading it with tokenizer.h (argument files: args_file.h) and converting the values in
// flag_clause.cpp (numbers: number.h); help.cpp lays out the help and the man page,
// completion.cpp the shell completion. The other headers are private to this folder.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "flags/flag_clause.h"

namespace sg::flags {

namespace detail {
struct Occurrence;
struct Tokens;
}  // namespace detail

/// What a parse decided: values are set; `exit_code` is present when the process must end after
/// writing `out` to standard output and `err` to standard error.
struct Outcome {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};

/// A command-line parser with no commands and no positional arguments.
/// Built-in flags: help, help-long, help-man, completion-bash, completion-script-bash,
/// completion-script-zsh.
/// Thread safety: none; declarations and the parse run on one thread before others start.
class Parser {
 public:
  explicit Parser(std::string program = "");
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  /// Declares a flag. The help lists flags in declaration order, after the built-in ones. A
  /// second declaration of a name or a short letter is a broken contract and ends the process.
  FlagClause& Flag(std::string name, std::string help);
  /// The built-in help flag, so that a package can give it a short letter.
  FlagClause& HelpFlag() { return *help_; }
  /// Looks a declared flag up by long name; null when there is none.
  FlagClause* Lookup(std::string_view name) const;
  /// Looks a declared flag up by its short letter; null when there is none (or `letter` is 0).
  FlagClause* LookupShort(char letter) const;

  /// The program name that the help, the man page, the completion scripts and error lines show.
  void SetProgram(std::string program) { program_ = std::move(program); }
  const std::string& program() const { return program_; }
  /// Arguments after the program name, read by `Parse()`.
  void SetArgs(std::vector<std::string> args) { args_ = std::move(args); }
  /// Help wrap width; 0 (the default) means COLUMNS, else the terminal width of standard
  /// error, else 80.
  void SetHelpWidth(int columns) { help_width_ = columns; }

  /// Reads `args` (the arguments after the program name) and sets every flag's value. Writes
  /// nothing and never exits: the caller acts on the outcome.
  Outcome Evaluate(const std::vector<std::string>& args);

  /// Evaluates the arguments given by `SetArgs`; on an error or a help request writes the
  /// outcome and ends the process (status 1 for an error, 0 for help and the generators).
  void Parse();

  /// Texts of the help and the generators, exposed for tests and tools. `long_form` lists the
  /// hidden flags too, with a sentence on each kind's syntax.
  std::string HelpText(bool long_form) const;
  std::string ManPage() const;
  std::string BashCompletionScript() const;
  std::string ZshCompletionScript() const;
  /// Candidates for the word being completed, which is the last of `words` (the arguments after
  /// --completion-bash); one per line.
  std::string CompletionCandidates(const std::vector<std::string>& words) const;

 private:
  // The flags in declaration order, which is the help order.
  std::vector<const FlagClause*> Ordered(bool include_hidden) const;
  int HelpWidth() const;

  // The steps of `Evaluate`, in order.
  void CheckShortLetters() const;
  Status ApplyDefaults(const std::vector<detail::Occurrence>& occurrences);
  Status ApplyGiven(const std::vector<detail::Occurrence>& occurrences);
  std::optional<std::string> Generate(const detail::Tokens& tokens) const;
  Outcome Failure(const std::string& message) const;

  std::string program_;
  std::vector<std::string> args_;
  int help_width_ = 0;
  std::vector<std::unique_ptr<FlagClause>> flags_;
  FlagClause* help_;
  FlagClause* help_long_;
  FlagClause* help_man_;
  FlagClause* completion_bash_;
  FlagClause* completion_script_bash_;
  FlagClause* completion_script_zsh_;
};

/// The process-wide parser: created on first use, never destroyed. The service's packages declare
/// their flags on it at start-up, before the parse.
Parser& CommandLine();

/// Records the process arguments for `CommandLine()`: the program name is the last path
/// component of argv[0]. Called first thing in main.
void SetProcessArgs(int argc, char** argv);

}  // namespace sg::flags
