#pragma once

// A small text-template engine: literal text, "{{.Field}}" substitution and
// "{{range .List}}...{{end}}" repetition, executed against a record of named fields.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace sg::tmpl {

/// The data a template runs against: a type name (shown in error messages) and named fields, each
/// either a text or a list of records.
/// Thread safety: immutable once built; any number of threads may read it at once.
class Record {
 public:
  explicit Record(std::string type) : type_(std::move(type)) {}

  /// Adds a text field; a later field of the same name is never seen. Returns *this.
  Record& Text(std::string name, std::string value);
  /// Adds a list field, in the order its elements are to be repeated. Returns *this.
  Record& List(std::string name, std::vector<Record> items);

  const std::string& type() const { return type_; }
  /// The text field `name`, or null when there is none (a list of that name does not count).
  const std::string* FindText(std::string_view name) const;
  /// The list field `name`, or null when there is none (a text of that name does not count).
  const std::vector<Record>* FindList(std::string_view name) const;

 private:
  struct Field {
    std::string name;
    bool is_list;
    std::string text;
    std::vector<Record> list;
  };
  const Field* Find(std::string_view name) const;

  std::string type_;
  std::vector<Field> fields_;
};

/// A parsed template. Actions sit between "{{" and "}}", with spaces and tabs around them ignored:
/// - "{{.Name}}" writes the text field Name of the current record, unchanged: nothing is escaped,
///   and a value is never read as template text;
/// - "{{range .Name}}body{{end}}" writes the body once per element of the list field Name, in
///   order, with the element as the current record (the enclosing record's fields are not seen).
/// Field names are letters, digits and underscores. Anything else outside actions is copied.
/// Thread safety: immutable after Parse; Execute may run on any number of threads at once.
class Template {
 public:
  /// Parses `text`. `name` goes into error messages: "template: <name>:<line>: <what>".
  static Result<Template> Parse(std::string name, std::string_view text);

  /// Runs the template against `data`, appending to `out`. Fails on a field the current record
  /// lacks or holds in the other kind; `out` then holds the output up to that point.
  Status Execute(const Record& data, std::string& out) const;

 private:
  // One piece of the parsed text: literal text, a field substitution, or a range over a list.
  struct Node {
    enum class Kind { kText, kField, kRange };
    Kind kind;
    std::string text;        // the literal, or the field name without its dot
    int line;                // where the action starts, for error messages
    std::vector<Node> body;  // kRange only
  };
  class Parser;

  Template(std::string name, std::vector<Node> nodes)
      : name_(std::move(name)), nodes_(std::move(nodes)) {}

  Status Run(const std::vector<Node>& nodes, const Record& dot, std::string& out) const;
  Error Fail(const Node& node, const Record& dot) const;

  std::string name_;
  std::vector<Node> nodes_;
};

}  // namespace sg::tmpl
