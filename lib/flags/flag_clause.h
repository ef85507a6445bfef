#pragma once

// One declared flag: its declaration, chained at the call site, and the value the parse gives it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "duration/duration.h"

namespace sg::flags {

class Parser;

/// The kind of a flag's value, set by the call that ends its declaration.
enum class Kind { kSwitch, kText, kDuration, kInteger };

/// One declared flag. Returned by `Parser::Flag`; the setters chain and the kind call ends the
/// declaration, returning a reference to the flag's value. The value lives as long as the parser
/// (for `CommandLine()`, the whole process). Until the parse it holds the zero value of its kind;
/// after the parse, the value given on the command line, else the default.
/// Thread safety: declared and set on one thread before others start; read-only afterwards.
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

  /// The declaration as given; `index` is the place in declaration order.
  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  char short_letter() const { return short_; }
  const std::optional<std::string>& default_text() const { return default_; }
  bool hidden() const { return hidden_; }
  int index() const { return index_; }
  Kind kind() const { return kind_; }
  /// True for every kind but a switch: the flag needs a value argument.
  bool TakesValue() const { return kind_ != Kind::kSwitch; }

 private:
  friend class Parser;

  // Back to the zero value of every kind, as before a parse.
  void Reset();
  // Sets the value from `text` as the kind reads it (a switch is on for "true" only).
  Status Assign(const std::string& text);

  std::string name_;
  std::string help_;
  char short_ = 0;
  std::optional<std::string> default_;
  bool hidden_ = false;
  int index_;
  Kind kind_ = Kind::kSwitch;

  bool bool_ = false;
  std::string text_;
  duration::Duration duration_{0};
  int64_t integer_ = 0;
};

}  // namespace sg::flags
