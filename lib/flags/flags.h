#pragma once

// The command-line parser: flags declared by the packages that own them, read once at start-up.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duration/duration.h"

namespace sg::flags {

enum class Kind { kSwitch, kText, kDuration, kInteger };

/// One declared flag. Returned by `Parser::Flag`; the setters chain and the kind call ends the
/// declaration, returning a reference to the flag's value. The value lives as long as the parser
/// (for `CommandLine()`, the whole process). Until the parse it holds the zero value of its kind;
/// after the parse, the value given on the command line, else the default.
class FlagClause {
 public:
  FlagClause(std::string name, std::string help, int index);
  FlagClause(const FlagClause&) = delete;
  FlagClause& operator=(const FlagClause&) = delete;

  /// The one-letter short form: -c.
  FlagClause& Short(char letter);
  /// Default value as text, converted by the kind when the flag does not occur.
  FlagClause& Default(std::string text);
  /// Left out of the help (listed by --help-long only).
  FlagClause& Hidden();
  /// Help lists flags by ascending rank, then in declaration order. The parser's built-in flags
  /// have rank 0, like any flag that sets none. Ranks make the help order independent of the
  /// order of static initialisation across files: the service gives the `config` package rank 1,
  /// `exporter` rank 2 and `server` rank 3.
  FlagClause& Rank(int rank);

  /// On or off; takes no value; "--no-<name>" sets it off.
  const bool& Bool();
  /// Taken as written.
  const std::string& String();
  /// The duration syntax (1s, 1h30m, 500ms).
  const duration::Duration& Duration();
  /// Read as a 64-bit floating-point decimal (fraction and exponent allowed) and truncated toward
  /// zero: 2.9 gives 2, 1e3 gives 1000. A number beyond the int64 range saturates to the nearest
  /// end (1e30 and "inf" give INT64_MAX); NaN gives 0.
  const int64_t& Int64();

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  char short_letter() const { return short_; }
  const std::optional<std::string>& default_text() const { return default_; }
  bool hidden() const { return hidden_; }
  int rank() const { return rank_; }
  int index() const { return index_; }
  Kind kind() const { return kind_; }
  bool TakesValue() const { return kind_ != Kind::kSwitch; }

 private:
  friend class Parser;

  std::string name_;
  std::string help_;
  char short_ = 0;
  std::optional<std::string> default_;
  bool hidden_ = false;
  int rank_ = 0;
  int index_;
  Kind kind_ = Kind::kSwitch;

  bool bool_ = false;
  std::string text_;
  duration::Duration duration_{0};
  int64_t integer_ = 0;
};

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

  /// Declares a flag. A second declaration of a name or a short letter is a broken contract
  /// and ends the process.
  FlagClause& Flag(std::string name, std::string help);
  /// The built-in help flag, so that a package can give it a short letter.
  FlagClause& HelpFlag() { return *help_; }
  /// Looks a declared flag up by long name; null when there is none.
  FlagClause* Lookup(std::string_view name) const;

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

  /// Texts of the help and the generators, exposed for tests and tools.
  std::string HelpText(bool long_form) const;
  std::string ManPage() const;
  std::string BashCompletionScript() const;
  std::string ZshCompletionScript() const;
  /// Candidates for the word being completed, which is the last of `words` (the arguments after
  /// --completion-bash); one per line.
  std::string CompletionCandidates(const std::vector<std::string>& words) const;

 private:
  std::vector<const FlagClause*> Ordered(bool include_hidden) const;
  int HelpWidth() const;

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

/// The process-wide parser: created on first use (at static initialisation by the declaring
/// packages), never destroyed.
Parser& CommandLine();

/// Records the process arguments for `CommandLine()`: the program name is the last path
/// component of argv[0]. Called first thing in main.
void SetProcessArgs(int argc, char** argv);

}  // namespace sg::flags
