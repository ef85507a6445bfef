// A flag's declaration and its value: the chained setters, and the conversion of a text (from the
// command line or the default) by the flag's kind.

#include "flags/flag_clause.h"

#include <utility>

#include "flags/number.h"

namespace sg::flags {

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

// Each kind call only sets kind_ and returns its own field, so if two are called, the last one
// decides how Assign reads text.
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

// Clears the fields of every kind, not only those of the current kind.
void FlagClause::Reset() {
  bool_ = false;
  text_.clear();
  duration_ = duration::Duration(0);
  integer_ = 0;
}

Status FlagClause::Assign(const std::string& text) {
  switch (kind_) {
    case Kind::kSwitch:
      // Any text but exactly "true" turns the switch off, "1" and "TRUE" included.
      bool_ = text == "true";
      break;
    case Kind::kText:
      text_ = text;
      break;
    case Kind::kDuration: {
      auto d = duration::Parse(text);
      // On a failed conversion the error is returned and the field keeps its previous value.
      if (!d.ok()) return d.error();
      duration_ = *d;
      break;
    }
    case Kind::kInteger: {
      auto n = detail::ParseInteger(text);
      if (!n.ok()) return n.error();
      integer_ = *n;
      break;
    }
  }
  return std::nullopt;
}

}  // namespace sg::flags
