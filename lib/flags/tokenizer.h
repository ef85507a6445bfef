#pragma once

// Private to lib/flags (not part of its API in flags.h): reading the command line into the flags
// it names, before any value is converted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flags/flags.h"

namespace sg::flags::detail {

// One flag as read from the command line.
struct Occurrence {
  FlagClause* flag;
  bool negated;                      // given as --no-<name>
  std::optional<std::string> value;  // the value argument, for a flag that takes one
};

// What reading the command line found.
struct Tokens {
  // The flags read, in command-line order; a repeat is kept for the conversion to refuse.
  std::vector<Occurrence> occurrences;
  // The first reading error (an unknown flag, a missing value, a stray argument, an argument file
  // that cannot be read); reading stops there.
  std::optional<std::string> error;
  // When the completion flag was read: the arguments after it, as written.
  std::optional<std::vector<std::string>> completion_words;
};

// A long flag name as written after "--" (without any "=value").
struct LongName {
  FlagClause* flag = nullptr;  // null when no flag has the name
  bool negated = false;        // found as "no-" followed by the name of `flag`
};

// Finds the flag of a long name: the flag of that name, else for "no-<name>" the flag <name>,
// which only a switch accepts.
LongName ResolveLong(const Parser& parser, std::string_view name);

// Reads `args` against the flags declared on `parser`: long flags (--name, --name=value, --name
// value, --no-name for a switch), clusters of short letters (-hs value, -svalue), argument files,
// and "--" (after which no argument may follow). Reading stops after `completion`, whose following
// arguments are the words to complete.
Tokens Tokenize(const Parser& parser, const FlagClause* completion,
                const std::vector<std::string>& args);

}  // namespace sg::flags::detail
